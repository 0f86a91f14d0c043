// The DOS view against real folders: a fixture tree of colliding, long and
// non-ASCII names, hidden names, special files and links that stay in or
// leave the drive, built afresh in a temporary folder for every test. Views
// are kept only for folders that have settled, so the tests of kept views
// wait for that.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file_helpers.h"
#include "platform/files/dosfs.h"
#include "platform/files/dosfs_internal.h"
#include "platform/files/drive_walk.h"

namespace {

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Removes name in the folder parent and everything below it, at any depth
// (the deep fixture is longer than any path the system accepts).
void remove_tree(int parent, const char* name)
{
    struct stat st;
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr) {
            std::vector<std::string> names;
            while (const dirent* e = readdir(dir)) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    names.emplace_back(e->d_name);
            }
            for (const auto& n : names)
                remove_tree(dirfd(dir), n.c_str());
            closedir(dir);
        }
        unlinkat(parent, name, AT_REMOVEDIR);
        return;
    }
    unlinkat(parent, name, 0);
}

// Every entry a search returns, as "NAME attrib size" with the attribute in
// hex; every name must fit the 13-byte field, and a search that ran out
// must have released its state.
std::vector<std::string> search(const char* pattern, uint8_t mask)
{
    std::vector<std::string> out;
    DosFind find;
    int16_t result = dosfs_find_first(pattern, mask, &find);
    for (; result == 0; result = dosfs_find_next(&find)) {
        EXPECT_LT(strnlen(find.name, sizeof find.name), sizeof find.name);
        char line[48];
        std::snprintf(line, sizeof line, "%s %02X %d", find.name, find.attrib, int(find.size));
        out.push_back(line);
    }
    EXPECT_EQ(find.search, nullptr) << pattern;
    return out;
}

// The content of a DOS path opened "rb", or "(none)" when it does not open.
std::string read_dos(const char* path)
{
    FILE* f = dosfs_open(path, "rb");
    if (!f)
        return "(none)";
    std::string content = read_all(f);
    std::fclose(f);
    return content;
}

bool write_dos(const char* path, const std::string& content)
{
    FILE* f = dosfs_open(path, "wb");
    if (!f)
        return false;
    std::fwrite(content.data(), 1, content.size(), f);
    return std::fclose(f) == 0;
}

// Runs body in a child process killed by an alarm after a time-out, so an
// open that blocks fails the test instead of hanging the suite. Returns the
// child's exit status, or -1 when it did not exit by itself.
int in_child(const std::function<int()>& body)
{
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Plants the files F<from> to F<to - 1> (five digits) in dir, all hard links
// of F00000, which the first planting makes: quick to make and to remove.
void plant(const std::string& dir, int from, int to)
{
    if (from == 0)
        write_text(dir + "/F00000", "f");
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0) << dir;
    int failed = 0;
    for (int i = std::max(from, 1); i < to; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%05d", i);
        failed += linkat(fd, "F00000", fd, name, 0) != 0;
    }
    close(fd);
    ASSERT_EQ(failed, 0);
}

// The settle time of these tests: well above the clock tick of a local
// Linux file system, far below the default's seconds.
constexpr std::chrono::milliseconds TEST_SETTLE_TIME{50};

// Waits until every folder changed so far has settled, so that the views
// read from now on are kept.
void settle() { std::this_thread::sleep_for(dosfs_settle_time() + std::chrono::milliseconds(50)); }

// Folder reads since before (folders, entries).
std::pair<uint64_t, uint64_t> reads_since(const DosfsReads& before)
{
    DosfsReads now = dosfs_reads();
    return {now.folders - before.folders, now.entries - before.entries};
}

// The session is over, as the stop check below says, once this many entries
// have been read in all.
uint64_t stop_after_entries = UINT64_MAX;

bool over_after_entries() { return dosfs_reads().entries >= stop_after_entries; }

class Dosfs : public ::testing::Test {
protected:
    std::string top;      // the temporary folder
    std::string c;        // drive C:
    std::string outside;  // beside C:, never reachable from it

    void SetUp() override
    {
        char tmpl[] = "/tmp/varok-dosfs-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        char* real = realpath(tmpl, nullptr);
        top = real;
        std::free(real);
        c = top + "/c";
        outside = top + "/outside";
        mkdir(c.c_str(), 0755);
        mkdir(outside.c_str(), 0755);
        write_text(outside + "/secret.txt", "secret");

        write_text(c + "/README.TXT", "upper");
        write_text(c + "/readme.txt", "lower!");
        write_text(c + "/longfilename1.txt", "one");
        write_text(c + "/longfilename2.txt", "two!");
        write_text(c + "/caf\xc3\xa9 menu.txt", "menu");
        write_text(c + "/.profile", "hidden");
        mkdir((c + "/.config").c_str(), 0755);
        write_text(c + "/.config/inside.txt", "hidden too");
        mkdir((c + "/docs").c_str(), 0755);
        write_text(c + "/docs/manual.txt", "manual text");
        mkdir((c + "/empty").c_str(), 0755);
        mkdir((c + "/Program Files").c_str(), 0755);
        write_text(c + "/Program Files/setup.exe", "setup");

        mkfifo((c + "/fifo").c_str(), 0644);
        make_socket(c + "/sock");
        mknod((c + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3));  // only as root; absent either way

        link("../longfilename1.txt", "docs/peer");
        link("../../outside", "docs/up");
        link(outside + "/secret.txt", "outfile");
        link(outside, "outdir");
        link("../outside/secret.txt", "outrel");
        link(c + "/docs/manual.txt", "absin");
        link("docs/manual.txt", "infile");
        link("docs", "indir");
        link("loop2", "loop1");
        link("loop1", "loop2");
        link("nothere", "dangling");
        link(".", "self");
        link("..", "parent");

        std::string error;
        ASSERT_TRUE(dosfs_map_drive('C', c, error)) << error;
        dosfs_set_settle_time(TEST_SETTLE_TIME);
    }

    void TearDown() override
    {
        dosfs_set_settle_time(DOSFS_SETTLE_TIME);
        dosfs_set_stop_check(nullptr);
        dosfs_set_hidden({});
        dosfs_keep_listings(false);
        dosfs_unmap_all();
        dosfs_set_resolver(DosResolver::kernel);
        remove_tree(AT_FDCWD, top.c_str());
    }

    void link(const std::string& target, const std::string& name)
    {
        ASSERT_EQ(symlink(target.c_str(), (c + "/" + name).c_str()), 0) << name;
    }

    static void make_socket(const std::string& path)
    {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        close(fd);
    }
};

TEST_F(Dosfs, RootListingIsSortedAliasedAndOnlyFoldersAndFiles)
{
    // Dot-names, the FIFO, socket and device, links that leave the drive
    // (relative, absolute, through "..") and links that dangle or loop are
    // all absent; the link to a file and the link to a folder inside count
    // as what they point to. A search that includes folders looks at no
    // regular file (their sizes show as 0), only at the rest.
    const std::vector<std::string> all = {
        "CAF_ME~1.TXT 20 0", "DOCS 10 0",         "EMPTY 10 0",    "INDIR 10 0",      "INFILE 20 11",
        "LONGFI~1.TXT 20 0", "LONGFI~2.TXT 20 0", "PROGRA~1 10 0", "README.TXT 20 0", "README~1.TXT 20 0",
    };
    EXPECT_EQ(search("C:\\*.*", DOS_ATTR_DIRECTORY), all);
    EXPECT_EQ(search("C:\\*.*", DOS_ATTR_DIRECTORY), all);  // the same every call

    const std::vector<std::string> files = {
        "CAF_ME~1.TXT 20 4", "INFILE 20 11",    "LONGFI~1.TXT 20 3",
        "LONGFI~2.TXT 20 4", "README.TXT 20 5", "README~1.TXT 20 6",
    };
    EXPECT_EQ(search("C:\\*.*", 0), files);
}

TEST_F(Dosfs, AliasesStayWhenLaterNamesArrive)
{
    write_text(c + "/longfilename3.txt", "three");
    EXPECT_EQ(search("C:\\LONGFI~?.TXT", 0),
              (std::vector<std::string>{"LONGFI~1.TXT 20 3", "LONGFI~2.TXT 20 4", "LONGFI~3.TXT 20 5"}));
    EXPECT_EQ(read_dos("C:\\LONGFI~3.TXT"), "three");
}

TEST(DosfsAliases, FollowTheFatRules)
{
    struct Case {
        std::vector<std::string> names;  // sorted bytewise
        std::vector<std::string> dos;
    } cases[] = {
        {{"README.TXT", "readme.txt"}, {"README.TXT", "README~1.TXT"}},
        {{"Readme.txt", "readme.txt"}, {"README.TXT", "README~1.TXT"}},
        // an alias never takes a name that a real entry has
        {{"LONGFI~1.TXT", "longfilename.txt"}, {"LONGFI~1.TXT", "LONGFI~2.TXT"}},
        {{"a.b.c", "foo.", "name.toolong", "verylongextension.html"},
         {"AB~1.C", "FOO~1", "NAME~1.TOO", "VERYLO~1.HTM"}},
        {{"caf\xc3\xa9.txt", "x+y=z.txt", "\xff\xfe"}, {"CAF_~1.TXT", "X_Y_Z~1.TXT", "__~1"}},
        {{"A", "a", "a b"}, {"A", "A~1", "AB~1"}},
        // nothing from a hostile name reaches the caller's terminal
        {{"\x1b[2J.txt", "a\\b", "tab\there"}, {"__2J~1.TXT", "A_B~1", "TAB_HE~1"}},
        {{"$~!.'`'", "{ok}"}, {"$~!.'`'", "{OK}"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dosfs_short_names(c.names), c.dos) << c.names[0];

    std::vector<std::string> many;
    for (char ch = 'a'; ch <= 'l'; ++ch)
        many.push_back(std::string("longname_") + ch + ".txt");
    auto dos = dosfs_short_names(many);
    EXPECT_EQ(dos[0], "LONGNA~1.TXT");
    EXPECT_EQ(dos[8], "LONGNA~9.TXT");
    EXPECT_EQ(dos[9], "LONGN~10.TXT");
    EXPECT_EQ(dos[11], "LONGN~12.TXT");
}

TEST_F(Dosfs, WildcardsMatchInEightDotThreeForm)
{
    struct Case {
        const char* pattern;
        uint8_t mask;
        std::vector<std::string> names;
    } cases[] = {
        {"C:\\*.TXT", 0, {"CAF_ME~1.TXT", "LONGFI~1.TXT", "LONGFI~2.TXT", "README.TXT", "README~1.TXT"}},
        {"C:\\readme.*", 0, {"README.TXT"}},
        {"C:\\READ?E.TXT", 0, {"README.TXT"}},
        {"C:\\IN*.*", DOS_ATTR_DIRECTORY, {"INDIR", "INFILE"}},
        {"C:\\*", DOS_ATTR_DIRECTORY, {"DOCS", "EMPTY", "INDIR", "INFILE", "PROGRA~1"}},
        {"C:\\DOC?????.???", DOS_ATTR_DIRECTORY, {"DOCS"}},
        {"C:\\DOCS", DOS_ATTR_DIRECTORY, {"DOCS"}},
        {"C:\\DOCS", 0, {}},
        {"C:\\EMPTY\\*.*", DOS_ATTR_DIRECTORY, {}},
        {"C:\\NOPE\\*.*", DOS_ATTR_DIRECTORY, {}},
        {"C:\\", DOS_ATTR_DIRECTORY, {}},
        {"C:", DOS_ATTR_DIRECTORY, {}},
        {"D:\\*.*", DOS_ATTR_DIRECTORY, {}},
        {"B:\\*.*", DOS_ATTR_DIRECTORY, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        for (const auto& line : search(c.pattern, c.mask))
            names.push_back(line.substr(0, line.find(' ')));
        EXPECT_EQ(names, c.names) << c.pattern;
    }
}

}  // namespace

// Test listings name the resolver, not the bytes of the enum; the printer
// looks for this beside DosResolver, outside the anonymous namespace.
void PrintTo(DosResolver resolver, std::ostream* os)
{
    *os << (resolver == DosResolver::kernel ? "openat2" : "walk");
}

namespace {

class DosfsResolvers : public Dosfs, public ::testing::WithParamInterface<DosResolver> {};

TEST_P(DosfsResolvers, PathsResolveThroughAliasesAndNeverLeaveTheDrive)
{
    dosfs_set_resolver(GetParam());
    struct Case {
        const char* path;
        const char* content;
    } cases[] = {
        {"C:\\README.TXT", "upper"},
        {"c:\\readme.txt", "upper"},
        {"C:\\README~1.TXT", "lower!"},
        {"C:\\LONGFI~2.TXT", "two!"},
        {"C:\\CAF_ME~1.TXT", "menu"},
        {"C:\\PROGRA~1\\SETUP.EXE", "setup"},
        {"c:\\progra~1\\setup.exe", "setup"},
        {"C:\\INFILE", "manual text"},
        {"C:\\INDIR\\MANUAL.TXT", "manual text"},
        {"C:\\DOCS\\PEER", "one"},
        {"C:\\Program Files\\setup.exe", "(none)"},
        {"C:\\DOCS\\UP\\SECRET.TXT", "(none)"},
        {"C:\\OUTFILE", "(none)"},
        {"C:\\OUTREL", "(none)"},
        {"C:\\ABSIN", "(none)"},
        {"C:\\OUTDIR\\SECRET.TXT", "(none)"},
        {"C:\\PARENT\\OUTSIDE\\SECRET.TXT", "(none)"},
        {"C:\\SELF\\README.TXT", "(none)"},
        {"C:\\LOOP1", "(none)"},
        {"C:\\DANGLING", "(none)"},
        {"C:\\DOCS", "(none)"},
        {"C:\\SOCK", "(none)"},
        {"C:\\NULL", "(none)"},
        {"C:\\.PROFILE", "(none)"},
        {"C:\\.CONFIG\\INSIDE.TXT", "(none)"},
        {"C:\\DOCS\\..\\README.TXT", "(none)"},
        {"C:\\..\\OUTSIDE\\SECRET.TXT", "(none)"},
        {"C:\\.\\README.TXT", "(none)"},
        {"C:\\README.TXT\\", "(none)"},
        {"C:/README.TXT", "(none)"},
        {"D:\\README.TXT", "(none)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_dos(c.path), c.content) << c.path;

    EXPECT_EQ(search("C:\\INDIR\\*.*", DOS_ATTR_DIRECTORY),
              (std::vector<std::string>{"MANUAL.TXT 20 0", "PEER 20 3"}));
    EXPECT_EQ(search("C:\\OUTDIR\\*.*", DOS_ATTR_DIRECTORY), std::vector<std::string>{});
    EXPECT_EQ(search("C:\\SELF\\*.*", DOS_ATTR_DIRECTORY), std::vector<std::string>{});

    EXPECT_EQ(dosfs_real_path("C:\\PROGRA~1\\SETUP.EXE"), c + "/Program Files/setup.exe");
    EXPECT_EQ(dosfs_real_path("C:\\INFILE"), c + "/infile");
    for (const char* absent :
         {"C:\\OUTFILE", "C:\\DOCS", "C:\\FIFO", "C:\\NOPE.TXT", "C:\\DOCS\\UP\\SECRET.TXT"}) {
        EXPECT_EQ(dosfs_real_path(absent), "") << absent;
        EXPECT_EQ(dosfs_relative_path(absent), "") << absent;
    }
    // Beneath the drive, in the names on Linux; a link keeps its own name.
    EXPECT_EQ(dosfs_relative_path("C:\\PROGRA~1\\SETUP.EXE"), "Program Files/setup.exe");
    EXPECT_EQ(dosfs_relative_path("c:\\infile"), "infile");
}

TEST_P(DosfsResolvers, WritingCreatesOrTruncatesOnlyRegularFilesInside)
{
    dosfs_set_resolver(GetParam());
    EXPECT_TRUE(write_dos("C:\\new.txt", "fresh"));
    EXPECT_EQ(read_text(c + "/NEW.TXT"), "fresh");
    EXPECT_TRUE(write_dos("C:\\PROGRA~1\\OUT.TXT", "out"));
    EXPECT_EQ(read_text(c + "/Program Files/OUT.TXT"), "out");
    EXPECT_TRUE(write_dos("C:\\README~1.TXT", "x"));  // the alias names the real file
    EXPECT_EQ(read_text(c + "/readme.txt"), "x");
    EXPECT_EQ(read_text(c + "/README.TXT"), "upper");

    // Never through a link at the last component, not even one that stays
    // inside; a dangling link must not create its target.
    for (const char* refused : {"C:\\INFILE", "C:\\OUTFILE", "C:\\OUTREL", "C:\\DANGLING", "C:\\LOOP1",
                                "C:\\DOCS\\UP\\SECRET.TXT", "C:\\OUTDIR\\NEW.TXT", "C:\\DOCS", "C:\\SOCK",
                                "C:\\LONG NAME.TXT", "C:\\A*.TXT", "C:\\.HIDDEN", "C:\\NOPE\\A.TXT"})
        EXPECT_FALSE(write_dos(refused, "bad")) << refused;
    EXPECT_EQ(read_text(c + "/docs/manual.txt"), "manual text");
    EXPECT_EQ(read_text(outside + "/secret.txt"), "secret");
    EXPECT_FALSE(exists(c + "/nothere"));
    EXPECT_FALSE(exists(outside + "/NEW.TXT"));
}

// The sysop's hidden names are absent as if they were not there: from the
// listings and the tree, from every path and open, through links as well,
// and aliases are numbered without them; the work drive A: hides nothing.
TEST_P(DosfsResolvers, HiddenNamesAreAbsentAsIfNotThere)
{
    dosfs_set_resolver(GetParam());
    mkdir((c + "/private").c_str(), 0755);
    write_text(c + "/private/plan.txt", "plan");
    mkdir((c + "/docs/PRIVATE").c_str(), 0755);
    write_text(c + "/docs/PRIVATE/notes.txt", "notes");
    write_text(c + "/docs/tool.Exe", "tool");
    write_text(c + "/longfilename0.txt", "zero");
    link("private", "pub");
    link("private/plan.txt", "peek");
    link("Program Files/setup.exe", "setup");
    std::string a = top + "/work";
    mkdir(a.c_str(), 0755);
    write_text(a + "/tool.exe", "work file");
    std::string error;
    ASSERT_TRUE(dosfs_map_drive('A', a, error)) << error;
    dosfs_set_hidden({"*.exe", "private", "longfilename0*"});

    EXPECT_EQ(search("C:\\*.*", DOS_ATTR_DIRECTORY),
              (std::vector<std::string>{"CAF_ME~1.TXT 20 0", "DOCS 10 0", "EMPTY 10 0", "INDIR 10 0",
                                        "INFILE 20 11", "LONGFI~1.TXT 20 0", "LONGFI~2.TXT 20 0",
                                        "PROGRA~1 10 0", "README.TXT 20 0", "README~1.TXT 20 0"}));
    EXPECT_EQ(search("C:\\DOCS\\*.*", DOS_ATTR_DIRECTORY),
              (std::vector<std::string>{"MANUAL.TXT 20 0", "PEER 20 3"}));
    EXPECT_EQ(search("C:\\PROGRA~1\\*.*", DOS_ATTR_DIRECTORY), std::vector<std::string>{});
    EXPECT_EQ(search("C:\\PRIVATE\\*.*", DOS_ATTR_DIRECTORY), std::vector<std::string>{});
    for (const char* absent :
         {"C:\\PRIVATE\\PLAN.TXT", "C:\\PUB\\PLAN.TXT", "C:\\PEEK", "C:\\SETUP", "C:\\PROGRA~1\\SETUP.EXE",
          "C:\\DOCS\\TOOL.EXE", "C:\\DOCS\\PRIVATE\\NOTES.TXT", "C:\\INDIR\\PRIVATE\\NOTES.TXT"}) {
        EXPECT_EQ(read_dos(absent), "(none)") << absent;
        EXPECT_EQ(dosfs_real_path(absent), "") << absent;
    }
    EXPECT_EQ(read_dos("C:\\LONGFI~1.TXT"), "one");
    EXPECT_FALSE(write_dos("C:\\NEW.EXE", "bad"));
    EXPECT_FALSE(exists(c + "/NEW.EXE"));
    EXPECT_EQ(read_dos("A:\\TOOL.EXE"), "work file");

    dosfs_set_hidden({});
    EXPECT_EQ(read_dos("C:\\PUB\\PLAN.TXT"), "plan");
    EXPECT_EQ(read_dos("C:\\LONGFI~1.TXT"), "zero");
}

// Folders above the caller's level: one he may not see is absent with
// everything beneath it, by its path, a link to it or one beneath it, from
// the tree and the whole drive's walk alike; one he may not download from
// shows and reads, but its files, by any path, are withheld.
TEST_P(DosfsResolvers, FoldersAboveTheCallersLevelAreAbsentOrWithheld)
{
    dosfs_set_resolver(GetParam());
    mkdir((c + "/sysop").c_str(), 0755);
    mkdir((c + "/sysop/deep").c_str(), 0755);
    write_text(c + "/sysop/deep/keys.txt", "keys");
    mkdir((c + "/members").c_str(), 0755);
    write_text(c + "/members/club.txt", "club");
    link("sysop", "pub");
    link("sysop/deep/keys.txt", "peek");
    link("members/club.txt", "club");
    std::string error;
    ASSERT_FALSE(dosfs_set_access({c + "/nothing"}, {}, error));
    EXPECT_TRUE(dosfs_beneath_drive(c + "/sysop"));
    EXPECT_FALSE(dosfs_beneath_drive(c));
    EXPECT_FALSE(dosfs_beneath_drive(top));
    ASSERT_TRUE(dosfs_set_access({c + "/sysop"}, {c + "/members"}, error)) << error;

    std::vector<std::string> root = search("C:\\*.*", DOS_ATTR_DIRECTORY);
    for (const char* absent : {"SYSOP ", "PUB ", "PEEK "}) {
        EXPECT_TRUE(std::none_of(root.begin(), root.end(), [&](const std::string& e) {
            return e.rfind(absent, 0) == 0;
        })) << absent;
    }
    EXPECT_EQ(std::count(root.begin(), root.end(), "MEMBERS 10 0"), 1);
    EXPECT_EQ(search("C:\\SYSOP\\*.*", DOS_ATTR_DIRECTORY), std::vector<std::string>{});
    for (const char* absent : {"C:\\SYSOP\\DEEP\\KEYS.TXT", "C:\\PUB\\DEEP\\KEYS.TXT", "C:\\PEEK"}) {
        EXPECT_EQ(read_dos(absent), "(none)") << absent;
        EXPECT_EQ(dosfs_real_path(absent), "") << absent;
    }
    for (const char* shown : {"C:\\MEMBERS\\CLUB.TXT", "C:\\CLUB"}) {
        EXPECT_EQ(read_dos(shown), "club") << shown;
        EXPECT_TRUE(dosfs_withheld(shown)) << shown;
    }
    EXPECT_FALSE(dosfs_withheld("C:\\README.TXT"));

    std::string walked;
    ASSERT_TRUE(dosfs_walk_drive('C', 30, [&](const WalkedFolder& f) {
        walked += f.dos_path + "\n";
        return true;
    }));
    EXPECT_EQ(walked.find("SYSOP"), std::string::npos) << walked;
    EXPECT_NE(walked.find("MEMBERS"), std::string::npos) << walked;

    ASSERT_TRUE(dosfs_set_access({}, {}, error));
    EXPECT_EQ(read_dos("C:\\PEEK"), "keys");
    EXPECT_FALSE(dosfs_withheld("C:\\CLUB"));
}

// A real path from elsewhere (a download ticket) opens only what the
// browser could reach: the same links, hidden names and dot-names absent.
TEST_P(DosfsResolvers, RealPathsOpenOnlyWhatTheBrowserReaches)
{
    dosfs_set_resolver(GetParam());
    mkdir((c + "/private").c_str(), 0755);
    write_text(c + "/private/plan.txt", "plan");
    link("private/plan.txt", "peek");
    dosfs_set_hidden({"private", "*.exe"});
    auto read_real = [](const std::string& rel) {
        UniqueFd fd(dosfs_open_real('c', rel));
        if (!fd.valid())
            return std::string("(none)");
        return read_text("/proc/self/fd/" + std::to_string(fd.get()));
    };
    const std::pair<const char*, const char*> cases[] = {
        {"docs/manual.txt", "manual text"},
        {"caf\xc3\xa9 menu.txt", "menu"},
        {"infile", "manual text"},
        {"indir/manual.txt", "manual text"},
        {"docs/peer", "one"},
        {"", "(none)"},
        {"docs", "(none)"},
        {"docs//manual.txt", "(none)"},
        {"../outside/secret.txt", "(none)"},
        {"docs/../docs/manual.txt", "(none)"},
        {"outfile", "(none)"},
        {"outrel", "(none)"},
        {"docs/up/secret.txt", "(none)"},
        {"absin", "(none)"},
        {".profile", "(none)"},
        {".config/inside.txt", "(none)"},
        {"private/plan.txt", "(none)"},
        {"peek", "(none)"},
        {"Program Files/setup.exe", "(none)"},
        {"fifo", "(none)"},
        {"sock", "(none)"},
    };
    for (const auto& [rel, expected] : cases)
        EXPECT_EQ(read_real(rel), expected) << rel;
    EXPECT_EQ(dosfs_open_real('D', "docs/manual.txt"), -1);
}

INSTANTIATE_TEST_SUITE_P(Both, DosfsResolvers, ::testing::Values(DosResolver::kernel, DosResolver::walk),
                         [](const auto& info) {
                             return std::string(info.param == DosResolver::kernel ? "openat2" : "walk");
                         });

std::vector<std::string> listing_notices;
void note_listing(const std::string& text) { listing_notices.push_back(text); }

// A listing that shows files whose paths are too long for the browser to
// open or send says how many, and takes it back at a folder without them.
TEST_F(Dosfs, AListingTellsOfPathsTooLongToOpen)
{
    // C:\FOLDER0\...\FOLDER8 is 74 characters; with a name of 5 or more its
    // files' paths pass 79.
    std::string far = c;
    for (int level = 0; level <= 8; ++level)
        far += "/folder" + std::to_string(level);
    write_text(far + "/ab", "");
    write_text(far + "/a.txt", "");
    write_text(far + "/longer.txt", "");
    write_text(c + "/near.txt", "");
    listing_notices.clear();
    dosfs_set_listing_notice(note_listing);
    std::string folder = "C:";
    for (int level = 0; level <= 8; ++level)
        folder += "\\FOLDER" + std::to_string(level);
    for (const std::string& pattern : {folder + "\\*.*", folder + "\\AB", std::string("C:\\*.*")}) {
        DosFind find{};
        for (int16_t r = dosfs_find_first(pattern.c_str(), 0, &find); r == 0; r = dosfs_find_next(&find)) {}
    }
    dosfs_set_listing_notice(nullptr);
    EXPECT_EQ(listing_notices,
              (std::vector<std::string>{
                  "2 files here have paths over 79 characters: V and D cannot reach them.", ""}));
}

TEST_F(Dosfs, FifoIsNeitherListedNorOpened)
{
    int status = in_child([] {
        if (dosfs_open("C:\\FIFO", "rb") || dosfs_open("C:\\FIFO", "wb"))
            return 1;
        DosFind find;
        return dosfs_find_first("C:\\FIFO", DOS_ATTR_DIRECTORY, &find) == 0 ? 2 : 0;
    });
    EXPECT_EQ(status, 0) << "1: opened, 2: listed, -1: hung or crashed";

    // With a reader waiting, "wb" still refuses it.
    int reader = open((c + "/fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(in_child([] { return dosfs_open("C:\\FIFO", "wb") ? 1 : 0; }), 0);
    close(reader);
}

TEST_F(Dosfs, ReadOnlyFilesCarryTheReadOnlyBit)
{
    // Root may write anything, so the check runs as an ordinary user.
    mkdir((c + "/rodir").c_str(), 0755);
    write_text(c + "/rodir/ro.txt", "r");
    write_text(c + "/rodir/rw.txt", "w");
    chmod((c + "/rodir/ro.txt").c_str(), 0444);
    chmod((c + "/rodir/rw.txt").c_str(), 0666);
    int status = in_child([] {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            return 2;
        auto found = search("C:\\RODIR\\*.*", 0);
        return found == std::vector<std::string>{"RO.TXT 21 1", "RW.TXT 20 1"} ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "1: wrong attributes, 2: could not drop privileges";
}

TEST_F(Dosfs, HugeFilesShowTheLargestSize)
{
    mkdir((c + "/big").c_str(), 0755);
    int fd = open((c + "/big/huge.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(3) << 30), 0);  // sparse
    close(fd);
    EXPECT_EQ(search("C:\\BIG\\*.*", 0), std::vector<std::string>{"HUGE.BIN 20 2147483647"});
}

TEST_F(Dosfs, PathsDeeperThanAnyBuffer)
{
    // 25 folders of 200-character names: the DOS path is far over 80 bytes
    // and the real one over what the system takes in one path.
    const std::string long_name(200, 'd');
    int dir = open(c.c_str(), O_RDONLY | O_DIRECTORY);
    std::string dos = "C:";
    for (int level = 0; level < 25; ++level) {
        ASSERT_EQ(mkdirat(dir, long_name.c_str(), 0755), 0);
        int next = openat(dir, long_name.c_str(), O_RDONLY | O_DIRECTORY);
        close(dir);
        dir = next;
        dos += "\\DDDDDD~1";
    }
    int fd = openat(dir, "bottom.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(fd, "deep", 4), 4);
    close(fd);
    close(dir);

    for (DosResolver r : {DosResolver::kernel, DosResolver::walk}) {
        dosfs_set_resolver(r);
        EXPECT_EQ(search((dos + "\\*.*").c_str(), DOS_ATTR_DIRECTORY),
                  std::vector<std::string>{"BOTTOM.TXT 20 0"});
        EXPECT_EQ(read_dos((dos + "\\BOTTOM.TXT").c_str()), "deep");
        EXPECT_EQ(dosfs_real_path((dos + "\\BOTTOM.TXT").c_str()), "");  // no program could open it
    }
}

TEST_F(Dosfs, SearchesNestAndCloseSafely)
{
    DosFind outer;
    DosFind inner;
    outer.search = reinterpret_cast<void*>(1);  // a stale pointer is never freed
    EXPECT_NE(dosfs_find_first("Q:\\*.*", DOS_ATTR_DIRECTORY, &outer), 0);
    EXPECT_EQ(outer.search, nullptr);
    dosfs_find_close(&outer);
    dosfs_find_close(&outer);

    // The tree scan keeps a search open while it searches a subfolder.
    ASSERT_EQ(dosfs_find_first("C:\\*.*", DOS_ATTR_DIRECTORY, &outer), 0);
    EXPECT_STREQ(outer.name, "CAF_ME~1.TXT");
    ASSERT_EQ(dosfs_find_first("C:\\DOCS\\*.*", DOS_ATTR_DIRECTORY, &inner), 0);
    EXPECT_STREQ(inner.name, "MANUAL.TXT");
    ASSERT_EQ(dosfs_find_next(&outer), 0);
    EXPECT_STREQ(outer.name, "DOCS");
    EXPECT_EQ(outer.attrib, DOS_ATTR_DIRECTORY);
    ASSERT_EQ(dosfs_find_next(&inner), 0);
    EXPECT_STREQ(inner.name, "PEER");
    EXPECT_NE(dosfs_find_next(&inner), 0);
    EXPECT_EQ(inner.search, nullptr);

    dosfs_find_close(&outer);  // stopped early
    dosfs_find_close(&outer);
    EXPECT_NE(dosfs_find_next(&outer), 0);
}

TEST_F(Dosfs, DrivesMapOnlyReadableFolders)
{
    std::string error;
    EXPECT_FALSE(dosfs_map_drive('B', c, error));
    EXPECT_NE(error.find("B"), std::string::npos);
    error.clear();
    EXPECT_FALSE(dosfs_map_drive('D', top + "/missing", error));
    EXPECT_NE(error.find(top + "/missing"), std::string::npos) << error;
    EXPECT_FALSE(dosfs_map_drive('D', c + "/README.TXT", error));
    EXPECT_FALSE(dosfs_map_drive('@', c, error));

    ASSERT_TRUE(dosfs_map_drive('a', c + "/empty", error)) << error;
    EXPECT_EQ(search("A:\\*.*", DOS_ATTR_DIRECTORY), std::vector<std::string>{});  // empty
    EXPECT_TRUE(write_dos("A:\\TAGLIST.TXT", "list"));
    EXPECT_EQ(read_text(c + "/empty/TAGLIST.TXT"), "list");
    EXPECT_EQ(dosfs_real_path("A:\\TAGLIST.TXT"), c + "/empty/TAGLIST.TXT");

    dosfs_unmap_all();
    EXPECT_EQ(search("C:\\*.*", DOS_ATTR_DIRECTORY), std::vector<std::string>{});
    EXPECT_EQ(read_dos("C:\\README.TXT"), "(none)");
}

TEST_F(Dosfs, BareNamesAreInTheCurrentDirectory)
{
    std::string saved(PATH_MAX, '\0');
    ASSERT_NE(getcwd(saved.data(), saved.size()), nullptr);
    ASSERT_EQ(chdir((c + "/empty").c_str()), 0);
    EXPECT_TRUE(write_dos("VIEW.PTR", "index"));
    EXPECT_EQ(read_dos("view.ptr"), "index");
    EXPECT_EQ(dosfs_real_path("VIEW.PTR"), c + "/empty/VIEW.PTR");
    ASSERT_EQ(chdir(".."), 0);
    EXPECT_EQ(read_dos("README~1.TXT"), "lower!");
    EXPECT_EQ(read_dos("OUTFILE"), "(none)");
    EXPECT_FALSE(write_dos("INFILE", "bad"));
    ASSERT_EQ(chdir(saved.c_str()), 0);
}

TEST_F(Dosfs, CrowdedFolderIsReadOnceAndKeepsItsFirstNames)
{
    // As many entries as a view holds: a folder and files.
    write_text(c + "/crowd/sub/in.txt", "in");
    plant(c + "/crowd", 0, DOSFS_MAX_FOLDER_ENTRIES - 1);
    settle();
    DosfsReads before = dosfs_reads();
    EXPECT_EQ(search("C:\\CROWD\\SUB\\*.*", DOS_ATTR_DIRECTORY), std::vector<std::string>{"IN.TXT 20 0"});
    EXPECT_EQ(reads_since(before).first, 3u);  // the drive's folder, the crowd and SUB
    before = dosfs_reads();
    EXPECT_EQ(search("C:\\CROWD\\SUB\\*.*", DOS_ATTR_DIRECTORY), std::vector<std::string>{"IN.TXT 20 0"});
    EXPECT_EQ(read_dos("C:\\CROWD\\SUB\\IN.TXT"), "in");
    EXPECT_EQ(read_dos("C:\\CROWD\\F12345"), "f");
    EXPECT_EQ(reads_since(before), std::make_pair(uint64_t{0}, uint64_t{0}));

    // 30,001 entries: every one is read, once; the view holds the first
    // files in DOS-name order and the folder, which sorts after them all;
    // the drive's folder, unchanged, is not read again.
    plant(c + "/crowd", DOSFS_MAX_FOLDER_ENTRIES - 1, 30000);
    before = dosfs_reads();
    std::vector<std::string> all = search("C:\\CROWD\\*.*", DOS_ATTR_DIRECTORY);
    ASSERT_EQ(all.size(), DOSFS_MAX_FOLDER_ENTRIES + 1);
    EXPECT_EQ(all.front(), "F00000 20 0");
    EXPECT_EQ(all[DOSFS_MAX_FOLDER_ENTRIES - 1], "F19999 20 0");
    EXPECT_EQ(all.back(), "SUB 10 0");
    EXPECT_EQ(reads_since(before), std::make_pair(uint64_t{1}, uint64_t{30001}));
    EXPECT_EQ(read_dos("C:\\CROWD\\F25000"), "(none)");
}

// A folder of 100,000 files lists the first of them in DOS-name order,
// long names with their aliases among them, the same in every session
// (drives mapped afresh), whatever order the file system keeps them in.
TEST_F(Dosfs, AFolderOfAHundredThousandFilesListsItsFirstNamesEverySession)
{
    std::string many = c + "/many";
    write_text(many + "/N000000.DAT", "n");
    for (int k = 1; k <= 3; ++k)
        write_text(many + "/a long name " + std::to_string(k) + ".dat", "long " + std::to_string(k));
    mkdir((many + "/zz folder").c_str(), 0755);
    int fd = open(many.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Hard links, a new file for each 50,000 (ext4 allows 65,000 links).
    write_text(many + "/N050000.DAT", "n");
    int failed = 0;
    for (int i = 1; i < 100000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "N%06d.DAT", i);
        if (i != 50000)
            failed += linkat(fd, i < 50000 ? "N000000.DAT" : "N050000.DAT", fd, name, 0) != 0;
    }
    close(fd);
    ASSERT_EQ(failed, 0);
    std::vector<std::string> expected = {"ALONGN~1.DAT 20 6", "ALONGN~2.DAT 20 6", "ALONGN~3.DAT 20 6"};
    for (int i = 0; i < 300; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "N%06d.DAT 20 1", i);
        expected.emplace_back(line);
    }
    for (int session = 0; session < 2; ++session) {
        SCOPED_TRACE(session);
        dosfs_unmap_all();
        std::string error;
        ASSERT_TRUE(dosfs_map_drive('C', c, error)) << error;
        std::vector<std::string> files = search("C:\\MANY\\*.*", 0);
        ASSERT_GE(files.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(files.begin(), files.begin() + static_cast<long>(expected.size())),
                  expected);
        EXPECT_EQ(read_dos("C:\\MANY\\ALONGN~2.DAT"), "long 2");
        EXPECT_EQ(search("C:\\MANY\\ZZ*.*", DOS_ATTR_DIRECTORY), std::vector<std::string>{"ZZFOLD~1 10 0"});
    }
}

TEST_F(Dosfs, KeptViewsFollowAddingRemovingAndRenaming)
{
    struct Case {
        const char* folder;
        std::function<void(const std::string&)> change;
        std::vector<std::string> after;
        const char* path;  // a file's DOS path after the change
        const char* content;
    } cases[] = {
        {"add",
         [](const std::string& dir) { write_text(dir + "/longfilename0.txt", "zero!!"); },
         {"LONGFI~1.TXT 20 6", "LONGFI~2.TXT 20 3", "LONGFI~3.TXT 20 4"},
         "C:\\ADD\\LONGFI~1.TXT",
         "zero!!"},
        {"remove",
         [](const std::string& dir) { unlink((dir + "/longfilename1.txt").c_str()); },
         {"LONGFI~1.TXT 20 4"},
         "C:\\REMOVE\\LONGFI~1.TXT",
         "two!"},
        {"rename",
         [](const std::string& dir) {
             rename((dir + "/longfilename2.txt").c_str(), (dir + "/readme.txt").c_str());
         },
         {"LONGFI~1.TXT 20 3", "README.TXT 20 4"},
         "C:\\RENAME\\README.TXT",
         "two!"},
    };
    const std::vector<std::string> before_change = {"LONGFI~1.TXT 20 3", "LONGFI~2.TXT 20 4"};
    for (const auto& t : cases) {
        write_text(c + "/" + t.folder + "/longfilename1.txt", "one");
        write_text(c + "/" + t.folder + "/longfilename2.txt", "two!");
    }
    settle();
    for (const auto& t : cases)
        EXPECT_EQ(search(("C:\\" + std::string(t.folder) + "\\*.*").c_str(), 0), before_change) << t.folder;
    DosfsReads kept = dosfs_reads();
    for (const auto& t : cases)
        EXPECT_EQ(search(("C:\\" + std::string(t.folder) + "\\*.*").c_str(), 0), before_change) << t.folder;
    EXPECT_EQ(reads_since(kept).first, 0u);

    // Settled again after the change, so only the folder's times can tell.
    for (const auto& t : cases)
        t.change(c + "/" + t.folder);
    settle();
    for (const auto& t : cases) {
        EXPECT_EQ(search(("C:\\" + std::string(t.folder) + "\\*.*").c_str(), 0), t.after) << t.folder;
        EXPECT_EQ(read_dos(t.path), t.content) << t.path;
    }
}

// Kept as shown, a folder's listing stays as the caller first saw it
// whatever is added, removed or renamed: each name still leads to the
// file it was shown for, or to nothing once that file has gone, and a
// file gone is still listed in its place. The work drive A: is read as it
// is.
TEST_F(Dosfs, ListingsKeptAsShownKeepEveryNameOnItsFile)
{
    dosfs_keep_listings(true);
    const std::vector<std::string> shown = {"LONGFI~1.TXT 20 3", "LONGFI~2.TXT 20 4"};
    for (const char* folder : {"add", "remove", "rename"}) {
        write_text(c + "/" + folder + "/longfilename1.txt", "one");
        write_text(c + "/" + folder + "/longfilename2.txt", "two!");
    }
    for (const char* folder : {"add", "remove", "rename"})
        EXPECT_EQ(search(("C:\\" + std::string(folder) + "\\*.*").c_str(), 0), shown) << folder;
    write_text(c + "/add/longfilename0.txt", "zero!!");
    unlink((c + "/remove/longfilename1.txt").c_str());
    rename((c + "/rename/longfilename2.txt").c_str(), (c + "/rename/readme.txt").c_str());
    for (const char* folder : {"add", "remove", "rename"})
        EXPECT_EQ(search(("C:\\" + std::string(folder) + "\\*.*").c_str(), 0), shown) << folder;
    EXPECT_EQ(read_dos("C:\\ADD\\LONGFI~1.TXT"), "one");
    EXPECT_EQ(dosfs_real_path("C:\\REMOVE\\LONGFI~1.TXT"), "");
    EXPECT_EQ(read_dos("C:\\REMOVE\\LONGFI~2.TXT"), "two!");
    EXPECT_EQ(dosfs_real_path("C:\\RENAME\\LONGFI~2.TXT"), "");
    EXPECT_EQ(dosfs_real_path("C:\\RENAME\\README.TXT"), "");

    std::string error;
    mkdir((top + "/work").c_str(), 0755);
    ASSERT_TRUE(dosfs_map_drive('A', top + "/work", error)) << error;
    EXPECT_TRUE(search("A:\\*.*", 0).empty());
    write_text(top + "/work/TAGLIST.ZIP", "zip");
    EXPECT_EQ(search("A:\\*.*", 0), std::vector<std::string>{"TAGLIST.ZIP 20 3"});
    dosfs_keep_listings(false);
}

// A file grows in an unchanged folder: a search for files sees its size as
// it is now; a search that includes folders (the tree scan) gives the size
// last seen, 0 before any, and looks at no file.
TEST_F(Dosfs, ASearchForFilesSeesSizesAsTheyAreNow)
{
    write_text(c + "/grow/log.txt", "one");
    settle();
    EXPECT_EQ(search("C:\\GROW\\*.*", DOS_ATTR_DIRECTORY), std::vector<std::string>{"LOG.TXT 20 0"});
    EXPECT_EQ(search("C:\\GROW\\*.*", 0), std::vector<std::string>{"LOG.TXT 20 3"});
    write_text(c + "/grow/log.txt", "one two three");
    EXPECT_EQ(search("C:\\GROW\\*.*", DOS_ATTR_DIRECTORY), std::vector<std::string>{"LOG.TXT 20 3"});
    EXPECT_EQ(search("C:\\GROW\\*.*", 0), std::vector<std::string>{"LOG.TXT 20 13"});
    EXPECT_EQ(search("C:\\GROW\\*.*", DOS_ATTR_DIRECTORY), std::vector<std::string>{"LOG.TXT 20 13"});
}

TEST_F(Dosfs, OnceTheSessionIsOverSearchesFindNothingAndOpensFail)
{
    dosfs_set_stop_check(over_after_entries);
    stop_after_entries = UINT64_MAX;
    DosFind find;
    ASSERT_EQ(dosfs_find_first("C:\\*.*", DOS_ATTR_DIRECTORY, &find), 0);
    stop_after_entries = 0;
    EXPECT_NE(dosfs_find_next(&find), 0);  // a search begun before
    EXPECT_EQ(find.search, nullptr);
    EXPECT_EQ(search("C:\\*.*", DOS_ATTR_DIRECTORY), std::vector<std::string>{});
    EXPECT_EQ(search("C:\\DOCS\\*.*", DOS_ATTR_DIRECTORY), std::vector<std::string>{});
    EXPECT_EQ(read_dos("C:\\README.TXT"), "(none)");
    EXPECT_FALSE(write_dos("C:\\NEW.TXT", "new"));
    EXPECT_FALSE(exists(c + "/NEW.TXT"));
    EXPECT_EQ(dosfs_real_path("C:\\README.TXT"), "");

    // Within a long read too: the crowd's read stops soon after the check
    // turns, and what it had read is not kept.
    plant(c + "/crowd", 0, 5000);
    DosfsReads before = dosfs_reads();
    stop_after_entries = before.entries + 100;  // past the drive's folder
    EXPECT_EQ(search("C:\\CROWD\\*.*", DOS_ATTR_DIRECTORY), std::vector<std::string>{});
    EXPECT_LT(reads_since(before).second, 2500u);
    stop_after_entries = UINT64_MAX;
    EXPECT_EQ(search("C:\\CROWD\\*.*", DOS_ATTR_DIRECTORY).size(), 5000u);
    EXPECT_EQ(read_dos("C:\\README.TXT"), "upper");
}

}  // namespace
