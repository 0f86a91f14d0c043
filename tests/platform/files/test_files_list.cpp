// The files list against real folders: what its lines say (8.3 path, size,
// date, real name, description), how it shows at a drive's root through
// the DOS view, what outside text it survives, and when it is built again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive_fixtures.h"
#include "file_helpers.h"
#include "platform/files/dosfs.h"
#include "platform/files/dosfs_internal.h"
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
    // Maps the tree and installs the list under name, and the list of new
    // files if one is given.
    FilesLists& start(const std::string& name = DEFAULT_FILES_LIST, NewFilesList news = {})
    {
        std::string error;
        EXPECT_TRUE(dosfs_map_drive('C', tree_.string(), error)) << error;
        lists_ = std::make_unique<FilesLists>(name, (top_ / "work").string(), std::move(news));
        dosfs_set_virtual_files(lists_->virtual_files());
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
    // The entry (or header) with a line that holds piece: its lines from
    // the one that starts at column 1 through those indented under it,
    // each trimmed, joined by a space.
    std::string entry_with(const std::string& text, const std::string& piece)
    {
        std::vector<std::string> lines = lines_of(text);
        for (std::string& line : lines) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
        }
        auto hit = std::find_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.find(piece) != std::string::npos; });
        if (hit == lines.end())
            return "(no line with " + piece + ")";
        while (hit != lines.begin() && !hit->empty() && hit->front() == ' ')
            --hit;
        std::string joined = *hit;
        for (++hit; hit != lines.end() && !hit->empty() && hit->front() == ' '; ++hit)
            joined += " " + hit->substr(hit->find_first_not_of(' '));
        return joined;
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
    EXPECT_EQ(lines[0], "Files on drive C: (8.3 path, size, date, real name, description)\r");
    std::string seventeen = entry_with(text, "number 17.txt");
    EXPECT_NE(seventeen.find("A long file name number 17.txt Seventeen, said once"), std::string::npos)
        << seventeen;
    // The 8.3 path leads to the file.
    std::string path = seventeen.substr(0, seventeen.find(' '));
    EXPECT_EQ(dosfs_relative_path(path.c_str()), "docs/A long file name number 17.txt");
    EXPECT_NE(seventeen.find("        5 "), std::string::npos) << seventeen;
    EXPECT_EQ(entry_with(text, "C:\\CAFE.TXT").substr(29),
              "5 " + line_with(text, "C:\\CAFE.TXT").substr(31, 10) +
                  "  cafe.txt Cafe menu, \"daily\" and the wine list on two lines");
    EXPECT_NE(entry_with(text, "DOCS\\README.TXT").find("readme.txt the one to read first"),
              std::string::npos);
    EXPECT_NE(entry_with(text, "TOOL.ZIP").find("tool.zip Best tool version 2"), std::string::npos);
    EXPECT_EQ(entry_with(text, "PLAIN.ZIP").substr(43), "plain.zip");
    EXPECT_NE(entry_with(text, "TOOLS.7Z").find("tools.7z Seven tools"), std::string::npos);
    EXPECT_NE(entry_with(text, "DOCS.TGZ").find("docs.tgz Seven tools"), std::string::npos);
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
    // The listing waits for no build: it shows the size last built, none
    // yet, and sets one going; the open waits for it.
    auto files = root_files();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].first, "ALLFILES.TXT");
    EXPECT_EQ(files[0].second, 0);
    EXPECT_EQ(files[1].first, "APPLE.TXT");
    std::string text = shown();
    EXPECT_NE(text.find("zeta.txt"), std::string::npos);
    EXPECT_EQ(static_cast<size_t>(root_files()[0].second), text.size());
    // The next session's panes show it as this one built it, until built again.
    FilesLists next(DEFAULT_FILES_LIST, (top_ / "work").string());
    EXPECT_EQ(static_cast<size_t>(next.known_size('C')), text.size());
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
    EXPECT_STREQ(find.name, "ALLFILES.TXT");
    EXPECT_EQ(find.size, 0);
    ASSERT_EQ(dosfs_find_next(&find), 0);
    EXPECT_STREQ(find.name, "A.TXT");
    dosfs_find_close(&find);
    EXPECT_EQ(lists.known_size('C'), -1);
}

// A drive with nothing on it shows no list, so the drive probe leaves it
// out as it would without one.
TEST_F(FilesList, AnEmptyDriveShowsNoList)
{
    start();
    DosFind find{};
    EXPECT_NE(dosfs_find_first("C:\\*.*", 0x10, &find), 0);
    EXPECT_TRUE(root_files().empty());
}

// A list that cannot be written (no room, no folder for it) is shown until
// its build says so, and then no more.
TEST_F(FilesList, AListThatCannotBeWrittenIsShownNoMore)
{
    write_text(tree_ / "a.txt", "a\n");
    write_text(top_ / "work", "a file where the lists' folder would be");
    start();
    // Whether the root still shows the list before the build in the
    // background has failed is a matter of timing; once it has, it does not.
    EXPECT_EQ(shown(), "(cannot open)");
    ASSERT_EQ(root_files().size(), 1u);
    EXPECT_EQ(root_files()[0].first, "A.TXT");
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
    // The root's 300 shown files are the list and the first 299 real ones,
    // however many sort before the list.
    for (int i = 0; i < 301; ++i)
        write_text(tree_ / ("a" + std::to_string(1000 + i)), "");
    // C:\FOLDER0\...\FOLDER8 fits the browser's paths; FOLDER9 does not,
    // nor does the path of a file in FOLDER8 with a name of 8.3.
    fs::path far = tree_;
    for (int level = 0; level < 10; ++level) {
        far /= "folder" + std::to_string(level);
        if (level == 8)
            write_text(far / "longer.txt", "");
    }
    write_text(far / "deep.txt", "deep\n");
    start();
    EXPECT_EQ(root_files().front().first, "ALLFILES.TXT");
    std::string text = shown();
    EXPECT_EQ(line_with(text, "A1298").find("[not in the panes]"), std::string::npos);
    EXPECT_NE(line_with(text, "A1299").find("[not in the panes] a1299"), std::string::npos);
    EXPECT_EQ(line_with(text, "F1299").find("[not in the panes]"), std::string::npos);
    EXPECT_NE(line_with(text, "F1300").find("[not in the panes] f1300"), std::string::npos);
    EXPECT_NE(entry_with(text, "deep.txt").find("[not in the panes] deep.txt"), std::string::npos);
    EXPECT_NE(entry_with(text, "longer.txt").find("[path too long to open] longer.txt"), std::string::npos);
    EXPECT_EQ(entry_with(text, "FOLDER8  (").find("not in the tree pane"), std::string::npos);
    EXPECT_NE(entry_with(text, "FOLDER9  (").find("not in the tree pane"), std::string::npos);
    EXPECT_NE(entry_with(text, "Total:").find("; 8 not in the panes; 1 with paths too long to open."),
              std::string::npos);
}

// Every line fits the viewer's 78 columns: a 300-character description, a
// long real name, a deep path and a large size wrap under the name, and
// the size keeps its column.
TEST_F(FilesList, EveryLineFitsTheViewersPage)
{
    std::string words;
    for (int i = 0; words.size() < 300; ++i)
        words += "word" + std::to_string(i) + (i % 7 == 6 ? "-and-a-longer-one " : " ");
    words = words.substr(0, 300);
    words = words.substr(0, words.rfind(' '));
    std::string name = "A real name " + std::string(150, 'n') + " that goes on.txt";
    write_text(tree_ / "FILES.BBS", "NOTED.TXT " + words + "\n");
    write_text(tree_ / "noted.txt", "");
    write_text(tree_ / name, "");
    fs::path deep = tree_ / "a folder with a long name" / "and another one under it" / "and a third";
    write_text(deep / "deep file.txt", std::string(123456789, 'x'));
    start();
    std::string text = shown();
    for (std::string line : lines_of(text))
        EXPECT_LE(line.size(), 79u) << line;  // 78 and the CR
    EXPECT_EQ(entry_with(text, "C:\\NOTED.TXT").substr(43), "noted.txt " + words);
    std::string long_name = entry_with(text, "nnnnnnn");
    EXPECT_NE(long_name.find(" A real name n"), std::string::npos) << long_name;
    EXPECT_NE(long_name.find(" nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn "), std::string::npos) << long_name;
    EXPECT_NE(long_name.find("n that goes on.txt"), std::string::npos) << long_name;
    // The path stands above, the size in its column below.
    std::string size_line = line_with(text, "123456789 ");
    EXPECT_EQ(size_line.find("123456789 "), 21u) << size_line;
    std::string deep_entry = entry_with(text, "123456789 ");
    std::string path = deep_entry.substr(0, deep_entry.find(' '));
    EXPECT_EQ(dosfs_relative_path(path.c_str()),
              "a folder with a long name/and another one under it/and a third/deep file.txt");
    EXPECT_EQ(line_with(text, "C:\\NOTED.TXT").substr(0, 31), "C:\\NOTED.TXT" + std::string(17, ' ') + "0 ");
}

// A folder past the 20,000 files a folder's view keeps is listed whole:
// the rest follow the first, with their folder's path, and the totals
// count them.
TEST_F(FilesList, ACrowdedFolderIsListedWhole)
{
    constexpr int FILES = 20010;
    write_text(tree_ / "many" / "first", "twelve bytes");
    int fd = open((tree_ / "many").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    int failed = 0;
    for (int i = 1; i < FILES; ++i)
        failed += linkat(fd, "first", fd, ("f" + std::to_string(100000 + i)).c_str(), 0) != 0;
    close(fd);
    ASSERT_EQ(failed, 0);
    start();
    std::string text = shown();
    std::vector<std::string> lines = lines_of(text);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find(" 12 ") != std::string::npos; }),
              FILES);
    EXPECT_NE(
        line_with(text, "C:\\MANY: ").find("C:\\MANY: 10 more files, 120 bytes, past the first 20,000."),
        std::string::npos);
    EXPECT_NE(line_with(text, "Total:").find("Total: 20,010 files, 240,120 bytes in 2 folders; 19,710 not"),
              std::string::npos);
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
    EXPECT_NE(entry_with(text, "EVIL.TXT").find("evil.txt [2J clear screen"), std::string::npos);
    std::string long_entry = entry_with(text, "LONG.TXT");
    EXPECT_LT(long_entry.size(), 400u);
    EXPECT_NE(long_entry.find("xxxx"), std::string::npos);
    EXPECT_LT(entry_with(text, "BOMB.ZIP").size(), 400u);
    EXPECT_NE(entry_with(text, "BOMB.ZIP").find("AAAA"), std::string::npos);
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

int64_t now_ns()
{
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The list of new files holds the files that came after its time, by
// their modify time or, for a file copied in with an old date, by the
// time it came; newest first, in the files list's format.
TEST_F(FilesList, NewFilesAreTheFilesThatCameSinceNewestFirst)
{
    write_text(tree_ / "old.txt", "old\n");
    write_text(tree_ / "sub" / "older.txt", "older\n");
    // The file system's clock for change times moves in ticks.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    int64_t since = now_ns();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    write_text(tree_ / "sub" / "fresh.txt", "fresh\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    write_text(tree_ / "copied in.txt", "kept its date\n");
    struct timespec old[2] = {{86400 * 365, 0}, {86400 * 365, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (tree_ / "copied in.txt").c_str(), old, 0), 0);
    start(DEFAULT_FILES_LIST, {"NEWFILES.TXT", since, "2026-12-01 18:30"});
    auto files = root_files();
    ASSERT_GE(files.size(), 2u);
    EXPECT_EQ(files[0].first, "ALLFILES.TXT");
    EXPECT_EQ(files[1].first, "NEWFILES.TXT");
    std::string text = shown("C:\\NEWFILES.TXT");
    std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(lines.size(), 7u) << text;
    EXPECT_EQ(entry_with(text, "New files"),
              "New files on drive C: since 2026-12-01 18:30 (newest first; 8.3 "
              "path, size, date, real name, description)");
    EXPECT_EQ(lines[3].rfind("C:\\COPIED~1.TXT", 0), 0u) << text;
    EXPECT_NE(lines[3].find(" 1971-01-01  copied in.txt\r"), std::string::npos) << text;
    EXPECT_EQ(lines[4].rfind("C:\\SUB\\FRESH.TXT ", 0), 0u) << text;
    EXPECT_EQ(lines[6], "Total: 2 new files, 20 bytes.\r");
    EXPECT_NE(shown().find("older.txt"), std::string::npos);
}

// The processes this one has started and not yet reaped.
std::vector<pid_t> children()
{
    std::vector<pid_t> found;
    std::string path = "/proc/self/task/" + std::to_string(gettid()) + "/children";
    std::istringstream in(read_text(path));
    for (pid_t pid; in >> pid;)
        found.push_back(pid);
    return found;
}

bool session_ended = false;
bool ended() { return session_ended; }

// An open of a list still being built waits with a notice, and the end of
// the session ends the wait and the build, whose half-written file goes;
// a build killed with its session leaves a file the next session takes back.
TEST_F(FilesList, AWaitForABuildShowsANoticeAndEndsWithTheSession)
{
    write_text(tree_ / "a.txt", "a\n");
    FilesLists& lists = start();
    std::vector<std::string> notices;
    lists.set_wait_notice(
        [&](const std::string& text) {
            notices.push_back(text);
            session_ended = true;
        },
        [&] { notices.push_back("(done)"); });
    lists.start("C");
    std::vector<pid_t> builder = children();
    ASSERT_EQ(builder.size(), 1u);
    kill(builder[0], SIGSTOP);
    fs::create_directories(top_ / "work" / "C");
    write_text(top_ / "work" / "C" / ".list.new", "half a list");
    dosfs_set_stop_check(ended);
    std::string path;
    int64_t size = 0;
    EXPECT_FALSE(lists.ready('C', path, size));
    dosfs_set_stop_check(nullptr);
    session_ended = false;
    EXPECT_EQ(notices,
              (std::vector<std::string>{"Building the files list of drive C:, one moment...", "(done)"}));
    EXPECT_TRUE(children().empty());
    EXPECT_FALSE(fs::exists(top_ / "work" / "C" / ".list.new"));

    write_text(top_ / "work" / "C" / ".list.new", "left by a build killed with its session");
    FilesLists next(DEFAULT_FILES_LIST, (top_ / "work").string());
    EXPECT_FALSE(fs::exists(top_ / "work" / "C" / ".list.new"));
}

// Links that fan out (each folder with two links to the next: 2^40 paths)
// cost one visit a folder, and the list says where each other path leads.
TEST_F(FilesList, EachFolderIsListedOnceHoweverManyPathsLeadThere)
{
    constexpr int FOLDERS = 41;
    for (int i = 0; i < FOLDERS; ++i)
        write_text(tree_ / ("f" + std::to_string(i)) / "file.txt", "x");
    for (int i = 0; i + 1 < FOLDERS; ++i) {
        for (const char* link : {"a", "b"})
            fs::create_directory_symlink("../f" + std::to_string(i + 1),
                                         tree_ / ("f" + std::to_string(i)) / link);
    }
    FilesLists& lists = start();
    std::string text = shown();
    EXPECT_EQ(lists.totals('C').folders, FOLDERS + 1u);
    EXPECT_EQ(lists.totals('C').files, static_cast<uint64_t>(FOLDERS));
    EXPECT_FALSE(lists.totals('C').bounded);
    // The tree fills its 500 rows with the paths beneath C:\F0\A.
    EXPECT_EQ(entry_with(text, "C:\\F0\\B  ("),
              "C:\\F0\\B  (the same folder as C:\\F0\\A, listed there; not in the tree pane)");
    EXPECT_LT(text.size(), 40000u);
}

// A folder dated in the future has settled: the list is not built again.
TEST_F(FilesList, AFolderDatedInTheFutureCountsAsSettled)
{
    write_text(tree_ / "later" / "a.txt", "a\n");
    struct timespec times[2] = {{time(nullptr) + 86400, 0}, {time(nullptr) + 86400, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (tree_ / "later").c_str(), times, 0), 0);
    dosfs_set_settle_time(std::chrono::milliseconds(0));
    FilesLists& lists = start();
    std::string path;
    int64_t size = 0;
    struct stat first, again;
    ASSERT_TRUE(lists.ready('C', path, size));
    ASSERT_EQ(stat(path.c_str(), &first), 0);
    ASSERT_TRUE(lists.ready('C', path, size));
    ASSERT_EQ(stat(path.c_str(), &again), 0);
    dosfs_set_settle_time(DOSFS_SETTLE_TIME);
    EXPECT_FALSE(lists.totals('C').changing);
    EXPECT_EQ(first.st_ino, again.st_ino);
}

// Each bound ends the list with a line that says where and which.
struct BoundCase {
    const char* name;
    ListBounds bounds;
    const char* stop;
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class FilesListBound : public FilesList, public testing::WithParamInterface<BoundCase> {};

TEST_P(FilesListBound, StopsTheListAndSaysWhere)
{
    for (int folder = 0; folder < 3; ++folder) {
        for (int i = 0; i < 50; ++i)
            write_text(tree_ / ("d" + std::to_string(folder)) / ("file " + std::to_string(i) + ".txt"), "x");
    }
    FilesLists& lists = start();
    lists.set_bounds(GetParam().bounds);
    std::string text = shown();
    EXPECT_TRUE(lists.totals('C').bounded);
    EXPECT_NE(entry_with(text, "The list stops here").find(GetParam().stop), std::string::npos) << text;
    EXPECT_EQ(lines_of(text).back().rfind("Total: ", 0), 0u);
    EXPECT_LT(text.size(), 6000u);
}

ListBounds bounds_of(uint64_t folders, uint64_t entries, uint64_t bytes, int seconds)
{
    ListBounds b;
    b.folders = folders;
    b.entries = entries;
    b.bytes = bytes;
    b.time = std::chrono::seconds(seconds);
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, FilesListBound,
    testing::Values(
        BoundCase{"Folders", bounds_of(2, 1000, 1 << 20, 60),
                  "The list stops here, at C:\\D1: it reached its bound of 2 folders. What follows"},
        BoundCase{"Entries", bounds_of(10, 60, 1 << 20, 60),
                  "The list stops here, at C:\\D1\\FILE19~1.TXT: it reached its bound of 60 files."},
        BoundCase{"Bytes", bounds_of(10, 1000, 4000, 60), "it reached its bound of 4,000 bytes."},
        BoundCase{"Time", bounds_of(10, 1000, 1 << 20, 0),
                  "The list stops here, at C:\\: it reached its bound of 0 seconds."}),
    [](const testing::TestParamInfo<BoundCase>& info) { return info.param.name; });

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
