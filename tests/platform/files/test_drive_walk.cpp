// The walk of a drive against the directory search: the same folders in
// the same order as the browser's tree scan finds them, and the same files
// as a search for files lists, in crowded folders (looked at by several
// threads) and in rows of leaf folders (read ahead) alike.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "file_helpers.h"
#include "platform/files/dosfs.h"
#include "platform/files/drive_walk.h"

namespace {

namespace fs = std::filesystem;

// The folders and files a scan through the directory search finds, in the
// tree scan's order: each folder, its files (as a search for files finds
// them), then the folders beneath it (as the tree scan's search does).
void scan(const std::string& path, std::vector<std::string>& out)
{
    out.push_back("folder " + path);
    std::string pattern = path + (path.back() == '\\' ? "" : "\\") + "*.*";
    std::vector<std::string> below;
    DosFind find{};
    for (int16_t r = dosfs_find_first(pattern.c_str(), 0, &find); r == 0; r = dosfs_find_next(&find))
        out.push_back("file " + std::string(find.name) + " " + std::to_string(find.size));
    for (int16_t r = dosfs_find_first(pattern.c_str(), 0x10, &find); r == 0; r = dosfs_find_next(&find)) {
        if (find.attrib == 0x10)
            below.push_back(path + (path.back() == '\\' ? "" : "\\") + find.name);
    }
    for (const std::string& folder : below)
        scan(folder, out);
}

TEST(DosfsWalk, FindsWhatTheTreeScanAndTheSearchFind)
{
    char pattern[] = "/tmp/varok-walk-XXXXXX";
    fs::path top = mkdtemp(pattern);
    for (int i = 0; i < 700; ++i)
        write_text(top / "crowded" / ("A long name " + std::to_string(i) + ".txt"), std::string(i % 7, 'x'));
    for (int leaf = 0; leaf < 12; ++leaf) {
        for (int i = 0; i < (leaf % 3) * 150; ++i)
            write_text(top / "leaves" / ("leaf " + std::to_string(leaf)) / ("f" + std::to_string(i)), "ab");
        fs::create_directories(top / "leaves" / ("leaf " + std::to_string(leaf)));
    }
    write_text(top / "mixed" / "inner" / "deep" / "x.txt", "x");
    write_text(top / "mixed" / "y.txt", "yy");
    write_text(top / "mixed" / "zz" / "z.txt", "zzz");
    write_text(top / "root.txt", "r");
    fs::create_symlink("../root.txt", top / "mixed" / "link.txt");
    fs::create_symlink("/etc/passwd", top / "mixed" / "outside.txt");
    std::string error;
    ASSERT_TRUE(dosfs_map_drive('C', top.string(), error)) << error;

    std::vector<std::string> expected;
    scan("C:\\", expected);
    std::vector<std::string> walked;
    ASSERT_TRUE(dosfs_walk_drive('C', 64, [&](const WalkedFolder& f) {
        walked.push_back("folder " + f.dos_path);
        for (const WalkedFile& file : f.files)
            walked.push_back("file " + file.dos + " " + std::to_string(file.size));
        return true;
    }));
    EXPECT_EQ(walked, expected);
    EXPECT_GT(walked.size(), 1500u);

    // A visit that says stop ends the walk.
    int visits = 0;
    EXPECT_FALSE(dosfs_walk_drive('C', 64, [&](const WalkedFolder&) { return ++visits < 3; }));
    EXPECT_EQ(visits, 3);
    dosfs_unmap_all();
    fs::remove_all(top);
}

// Walked each folder once, a folder that two links and its own entry reach
// is read the first time; the later paths are visited as repeats, neither
// read nor entered, in the order the tree scan would meet them.
TEST(DosfsWalk, OnceReadsEachFolderTheFirstTimeAPathReachesIt)
{
    char pattern[] = "/tmp/varok-walk-XXXXXX";
    fs::path top = mkdtemp(pattern);
    write_text(top / "b" / "inner" / "x.txt", "x");
    fs::create_directories(top / "a");
    fs::create_directory_symlink("../b", top / "a" / "to b");
    fs::create_directory_symlink("b", top / "c");
    std::string error;
    ASSERT_TRUE(dosfs_map_drive('C', top.string(), error)) << error;
    std::vector<std::string> walked;
    ASSERT_TRUE(dosfs_walk_drive(
        'C', 64,
        [&](const WalkedFolder& f) {
            walked.push_back(f.dos_path + (f.repeated ? " again" : "") + " " +
                             std::to_string(f.files.size()));
            return true;
        },
        true));
    EXPECT_EQ(walked, (std::vector<std::string>{"C:\\ 0", "C:\\A 0", "C:\\A\\TOB~1 0",
                                                "C:\\A\\TOB~1\\INNER 1", "C:\\B again 0", "C:\\C again 0"}));
    dosfs_unmap_all();
    fs::remove_all(top);
}

}  // namespace
