// The files list against real folders: what its lines say (8.3 path, size,
// date, real name, description), how it shows at a drive's root through
// the DOS view, what outside text it survives, and when it is built again.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "file_helpers.h"
#include "platform/files/dosfs.h"
#include "platform/files/files_list.h"
#include "platform/files/nearest_ascii.h"

namespace {

namespace fs = std::filesystem;

// Writes a ZIP archive at path holding the members given (name, bytes).
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& members)
{
    fs::create_directories(path.parent_path());
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, bytes] : members) {
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE), 0);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

// A drive C: over a fresh tree, and the session's lists in a work folder.
class FilesList : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/varok-list-XXXXXX";
        top_ = mkdtemp(pattern);
        tree_ = top_ / "tree";
        fs::create_directories(tree_);
    }
    void TearDown() override
    {
        dosfs_unmap_all();
        dosfs_set_hidden({});
        fs::remove_all(top_);
    }
    // Maps the tree and installs the list under name.
    FilesLists& start(const std::string& name = DEFAULT_FILES_LIST)
    {
        std::string error;
        EXPECT_TRUE(dosfs_map_drive('C', tree_.string(), error)) << error;
        lists_ = std::make_unique<FilesLists>(name, (top_ / "work").string());
        dosfs_set_virtual_file(&lists_->virtual_file());
        return *lists_;
    }
    // The list as the browser reads it.
    std::string shown(const char* path = "C:\\ALLFILES.TXT")
    {
        FILE* in = dosfs_open(path, "rb");
        if (!in)
            return "(cannot open)";
        std::string text = read_all(in);
        std::fclose(in);
        return text;
    }
    // The names and sizes a search of the root for files gives.
    std::vector<std::pair<std::string, int32_t>> root_files()
    {
        std::vector<std::pair<std::string, int32_t>> found;
        DosFind find{};
        for (int16_t r = dosfs_find_first("C:\\*.*", 0, &find); r == 0; r = dosfs_find_next(&find))
            found.emplace_back(find.name, find.size);
        return found;
    }
    std::string line_with(const std::string& text, const std::string& piece)
    {
        for (const std::string& line : lines_of(text)) {
            if (line.find(piece) != std::string::npos)
                return line;
        }
        return "(no line with " + piece + ")";
    }

    fs::path top_;
    fs::path tree_;
    std::unique_ptr<FilesLists> lists_;
};

TEST_F(FilesList, EveryFileWithItsRealNameAndDescription)
{
    for (int i = 1; i <= 30; ++i)
        write_text(tree_ / "docs" / ("A long file name number " + std::to_string(i) + ".txt"), "text\n");
    write_text(tree_ / "docs" / "DESCRIPT.ION",
               "\"A long file name number 17.txt\" Seventeen, said once\x04\x01junk\n"
               "readme.txt the one to read first\n");
    write_text(tree_ / "docs" / "readme.txt", "hello\n");
    write_text(tree_ / "FILES.BBS", "CAFE.TXT     Caf\xc3\xa9 menu, \xe2\x80\x9c"
                                    "daily\xe2\x80\x9d\n"
                                    "             | and the wine list\n"
                                    "   on two lines\n"
                                    "GONE.TXT     a file that is not there\n");
    write_text(tree_ / "cafe.txt", "menu\n");
    write_zip(tree_ / "arc" / "tool.zip",
              {{"FILE_ID.DIZ", "Best tool\r\n  version 2\r\n"}, {"tool.exe", "MZ"}});
    write_zip(tree_ / "arc" / "plain.zip", {{"readme", "none"}});
    // Other formats, told by their content: a 7-Zip archive, and a tar.gz
    // of a folder, whose names start "./".
    ASSERT_FALSE(archive_fixtures().empty());
    fs::copy_file(archive_fixtures() / "tools.7z", tree_ / "arc" / "tools.7z");
    fs::copy_file(archive_fixtures() / "docs.tar.gz", tree_ / "arc" / "docs.tgz");
    start();
    std::string text = shown();

    std::vector<std::string> lines = lines_of(text);
    ASSERT_GT(lines.size(), 30u);
    EXPECT_EQ(lines[0], "Files on drive C: (8.3 path, size, date, real name - description)\r");
    std::string seventeen = line_with(text, "number 17.txt");
    EXPECT_NE(seventeen.find("A long file name number 17.txt  - Seventeen, said once\r"), std::string::npos)
        << seventeen;
    // The 8.3 path leads to the file.
    std::string path = seventeen.substr(0, seventeen.find(' '));
    EXPECT_EQ(dosfs_relative_path(path.c_str()), "docs/A long file name number 17.txt");
    EXPECT_NE(seventeen.find("        5 "), std::string::npos) << seventeen;
    EXPECT_NE(line_with(text, "C:\\CAFE.TXT")
                  .find("cafe.txt  - Cafe menu, \"daily\" and the wine list on two lines\r"),
              std::string::npos);
    EXPECT_NE(line_with(text, "DOCS\\README.TXT").find("readme.txt  - the one to read first"),
              std::string::npos);
    EXPECT_NE(line_with(text, "TOOL.ZIP").find("tool.zip  - Best tool version 2\r"), std::string::npos);
    EXPECT_EQ(line_with(text, "PLAIN.ZIP").find(" - "), std::string::npos);
    EXPECT_NE(line_with(text, "TOOLS.7Z").find("tools.7z  - Seven tools\r"), std::string::npos);
    EXPECT_NE(line_with(text, "DOCS.TGZ").find("docs.tgz  - Seven tools\r"), std::string::npos);
    EXPECT_EQ(text.find("GONE.TXT"), std::string::npos);
    EXPECT_EQ(line_with(text, "C:\\DOCS  (").rfind("C:\\DOCS  (32 files, ", 0), 0u);
    EXPECT_EQ(lines.back().rfind("Total: 38 files, ", 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find(" bytes in 3 folders.\r"), std::string::npos) << lines.back();
    for (char c : text)
        ASSERT_TRUE((c >= 32 && c < 127) || c == '\r' || c == '\n') << int(c);
    // Every line ends in CR LF.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(text.begin(), text.end(), '\r'));
}

TEST_F(FilesList, ShowsAtTheRootWithTheSizeItReads)
{
    write_text(tree_ / "zeta.txt", "z\n");
    write_text(tree_ / "apple.txt", "a\n");
    write_text(tree_ / "sub" / "inner.txt", "i\n");
    start();
    auto files = root_files();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].first, "ALLFILES.TXT");
    EXPECT_EQ(files[1].first, "APPLE.TXT");
    EXPECT_EQ(static_cast<size_t>(files[0].second), shown().size());
    // Not below the root, not writable, and its name on the wire is its own.
    DosFind find{};
    ASSERT_EQ(dosfs_find_first("C:\\ALLFILES.TXT", 0x10, &find), 0);
    EXPECT_EQ(static_cast<size_t>(find.size), shown().size());
    dosfs_find_close(&find);
    EXPECT_NE(dosfs_find_first("C:\\SUB\\ALLFILES.TXT", 0, &find), 0);
    EXPECT_EQ(dosfs_open("C:\\ALLFILES.TXT", "wb"), nullptr);
    EXPECT_EQ(dosfs_relative_path("C:\\ALLFILES.TXT"), "ALLFILES.TXT");
    EXPECT_EQ(read_text(dosfs_real_path("c:\\allfiles.txt")), shown());
}

// The drive probe and the tree scan, which search with folders, find it
// without building it.
TEST_F(FilesList, ASearchWithFoldersDoesNotBuildIt)
{
    write_text(tree_ / "a.txt", "a\n");
    FilesLists& lists = start();
    DosFind find{};
    ASSERT_EQ(dosfs_find_first("C:\\*.*", 0x10, &find), 0);
    EXPECT_STREQ(find.name, "A.TXT");
    ASSERT_EQ(dosfs_find_next(&find), 0);
    EXPECT_STREQ(find.name, "ALLFILES.TXT");
    EXPECT_EQ(find.size, 0);
    dosfs_find_close(&find);
    EXPECT_EQ(lists.known_size('C'), -1);
}

TEST_F(FilesList, ARealFileOfItsNameWins)
{
    write_text(tree_ / "allfiles.txt", "the sysop's own\r\n");
    start();
    auto files = root_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].second, 17);
    EXPECT_EQ(shown(), "the sysop's own\r\n");
}

TEST_F(FilesList, TakesTheNameGivenAndLeavesHiddenNamesOut)
{
    write_text(tree_ / "secret.key", "k\n");
    write_text(tree_ / ".profile", "p\n");
    write_text(tree_ / "open.txt", "o\n");
    dosfs_set_hidden({"*.key"});
    start("INDEX.LST");
    std::string text = shown("C:\\INDEX.LST");
    EXPECT_NE(text.find("open.txt"), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_EQ(text.find("profile"), std::string::npos);
    EXPECT_EQ(shown(), "(cannot open)");
}

TEST_F(FilesList, MarksWhatThePanesCannotReach)
{
    for (int i = 0; i < 305; ++i)
        write_text(tree_ / "many" / ("f" + std::to_string(1000 + i)), "");
    // C:\FOLDER0\...\FOLDER8 fits the browser's paths; FOLDER9 does not.
    fs::path far = tree_;
    for (int level = 0; level < 10; ++level)
        far /= "folder" + std::to_string(level);
    write_text(far / "deep.txt", "deep\n");
    start();
    std::string text = shown();
    EXPECT_EQ(line_with(text, "F1299").find("[not in the panes]"), std::string::npos);
    EXPECT_NE(line_with(text, "F1300").find("[not in the panes] f1300"), std::string::npos);
    EXPECT_NE(line_with(text, "deep.txt").find("[not in the panes] deep.txt"), std::string::npos);
    EXPECT_EQ(line_with(text, "FOLDER8  (").find("not in the tree pane"), std::string::npos);
    EXPECT_NE(line_with(text, "FOLDER9  (").find("not in the tree pane"), std::string::npos);
    EXPECT_NE(line_with(text, "Total:").find("; 6 not in the panes."), std::string::npos);
}

// Control bytes, a 1 MB line and binary junk in FILES.BBS, and an archive
// whose FILE_ID.DIZ unpacks to 50 MB: the list builds, and what it shows
// of them is short plain text.
TEST_F(FilesList, HostileDescriptionsStayTextAndBounded)
{
    std::string bbs = "EVIL.TXT \x1b[2J\x18\x18 clear\x07 screen\r\n";
    bbs += "LONG.TXT " + std::string(1 << 20, 'x') + "\n";
    for (int i = 0; i < 4096; ++i)
        bbs += static_cast<char>((i * 7919) & 0xff);
    bbs += "\nJUNK.TXT after the junk\n";
    write_text(tree_ / "FILES.BBS", bbs);
    write_text(tree_ / "evil.txt", "");
    write_text(tree_ / "long.txt", "");
    write_text(tree_ / "junk.txt", "");
    std::string bomb(50u << 20, 'A');
    write_zip(tree_ / "bomb.zip", {{"FILE_ID.DIZ", bomb}});
    ASSERT_LT(fs::file_size(tree_ / "bomb.zip"), 1u << 20);
    start();
    std::string text = shown();
    EXPECT_NE(line_with(text, "EVIL.TXT").find("evil.txt  - [2J clear screen\r"), std::string::npos);
    std::string long_line = line_with(text, "LONG.TXT");
    EXPECT_LT(long_line.size(), 400u);
    EXPECT_NE(long_line.find("xxxx"), std::string::npos);
    EXPECT_LT(line_with(text, "BOMB.ZIP").size(), 400u);
    EXPECT_NE(line_with(text, "BOMB.ZIP").find("AAAA"), std::string::npos);
    for (char c : text)
        ASSERT_TRUE((c >= 32 && c < 127) || c == '\r' || c == '\n') << int(c);
    EXPECT_LT(text.size(), 4000u);
}

TEST_F(FilesList, BuiltAgainOnlyWhenAFolderChanges)
{
    write_text(tree_ / "sub" / "one.txt", "1\n");
    FilesLists& lists = start();
    std::string path;
    int64_t size = 0;
    ASSERT_TRUE(lists.ready('C', path, size));
    struct stat first, again;
    ASSERT_EQ(stat(path.c_str(), &first), 0);
    ASSERT_TRUE(lists.ready('C', path, size));
    ASSERT_EQ(stat(path.c_str(), &again), 0);
    EXPECT_EQ(first.st_ino, again.st_ino);

    write_text(tree_ / "sub" / "two.txt", "2\n");
    int64_t before = size;
    ASSERT_TRUE(lists.ready('C', path, size));
    EXPECT_GT(size, before);
    EXPECT_NE(shown().find("two.txt"), std::string::npos);
    EXPECT_EQ(static_cast<size_t>(lists.known_size('C')), shown().size());
}

TEST(FilesListNotes, ReadTheFormsSysopsWrite)
{
    auto wanted = [](const std::string& name) { return name != "UNKNOWN.TXT"; };
    auto bbs =
        parse_notes("A.ZIP  first\r\n  | more\r\n\r\nB.TXT second\nUNKNOWN.TXT x\n | orphan\n", true, wanted);
    EXPECT_EQ(ascii_line(bbs["A.ZIP"], 100), "first more");
    EXPECT_EQ(ascii_line(bbs["B.TXT"], 100), "second");
    EXPECT_EQ(bbs.count("UNKNOWN.TXT"), 0u);
    auto ion =
        parse_notes("\"long name.txt\" spaced\nshort.txt plain\x04\x12\x34\n\"unclosed x\n", false, wanted);
    EXPECT_EQ(ion["LONG NAME.TXT"], " spaced");
    EXPECT_EQ(ion["SHORT.TXT"], " plain");
    EXPECT_EQ(ion.size(), 2u);
}

}  // namespace
