// The menu functions' core against a fixture of real folders: drive C: and D:
// are folders, A: is the work folder, and the DOS view is a plain mapping
// (plus aliases for names that are not 8.3). Child programs are small shell
// scripts that record what they were given.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "file_helpers.h"
#include "module/platform.h"
#include "platform/downloads/child_process.h"
#include "platform/downloads/listed_files.h"
#include "platform/downloads/local_copy.h"
#include "platform/downloads/menu_functions.h"
#include "platform/downloads/zip_packer.h"
#include "platform/files/dosfs.h"
#include "processes.h"

namespace fs = std::filesystem;

namespace {

bool is_printable(const std::string& text)
{
    for (unsigned char c : text) {
        if (c < 32 || c > 126)
            return false;
    }
    return true;
}

// Calls menu_kill_child if the work has not ended within a generous time,
// so a broken transfer fails the test instead of hanging it.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock lock(mutex_);
              if (!done_cv_.wait_for(lock, limit, [this] { return done_; }))
                  menu_kill_child();
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
};

class MenuTest : public ::testing::Test {
protected:
    fs::path root;
    fs::path work;
    fs::path downloads;
    Options options;
    std::vector<std::string> said;
    std::vector<std::string> shown;           // lines that stay only until the next
    std::map<std::string, fs::path> aliases;  // DOS path -> real file
    ChildIo io{-1, -1};
    int hand_overs = 0;
    int take_backs = 0;
    MenuServices services;

    void SetUp() override
    {
        char name[] = "/tmp/varok-menu-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
        work = root / "work";
        downloads = root / "home" / "Downloads";
        for (const char* dir : {"C", "D", "work", "home/Downloads"})
            fs::create_directories(root / dir);
        options.start_dir = root.string();
        io = {open("/dev/null", O_RDONLY | O_CLOEXEC),
              open((root / "connection.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
        services.options = &options;
        services.work_dir = work.string();
        services.home_dir = (root / "home").string();
        services.real_path = [this](const std::string& dos) { return resolve(dos); };
        services.open_file = [this](const std::string& dos) {
            std::string real = resolve(dos);
            return real.empty() ? nullptr : std::fopen(located(real).c_str(), "rb");
        };
        services.relative_path = [this](const std::string& dos) { return relative(dos); };
        services.say = [this](const std::string& text) { said.push_back(text); };
        services.show = [this](const std::string& text) { shown.push_back(text); };
        services.hand_over = [this] {
            ++hand_overs;
            return io;
        };
        services.take_back = [this] { ++take_backs; };
    }

    void TearDown() override
    {
        for (const std::string& text : said)
            EXPECT_TRUE(is_printable(text)) << text;
        for (const std::string& text : shown)
            EXPECT_TRUE(is_printable(text)) << text;
        // A download's own folder goes once it is over, however it ended.
        for (const auto& entry : fs::directory_iterator(work)) {
            EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
        }
        EXPECT_EQ(hand_overs, take_backs);
        close(io.in_fd);
        close(io.out_fd);
        fs::remove_all(root);
    }

    // A plain DOS view: A: is the work folder, C: and D: their folders.
    std::string resolve(const std::string& dos)
    {
        auto alias = aliases.find(dos);
        fs::path real;
        if (alias != aliases.end()) {
            real = alias->second;
        } else {
            if (dos.size() < 4 || dos[1] != ':' || dos[2] != '\\')
                return "";
            std::string rest = dos.substr(3);
            std::replace(rest.begin(), rest.end(), '\\', '/');
            real = (dos[0] == 'A' ? work : root / std::string(1, dos[0])) / rest;
        }
        struct stat st;
        return stat(located(real).c_str(), &st) == 0 && S_ISREG(st.st_mode) ? real.string() : "";
    }

    // Children run in the work folder, so a relative real path lies there.
    fs::path located(const fs::path& real) { return real.is_relative() ? work / real : real; }

    // A file whose DOS path is an alias: content at real, found as dos.
    void place(const std::string& dos, const fs::path& real, const std::string& content)
    {
        write_text(located(real), content);
        aliases[dos] = real;
    }

    // The real path beneath its drive's folder.
    std::string relative(const std::string& dos)
    {
        fs::path real = resolve(dos);
        if (real.empty() || real.is_relative())
            return real.string();
        return fs::relative(real, dos[0] == 'A' ? work : root / std::string(1, dos[0])).string();
    }

    // A script that writes each argument on a line of record, then its
    // working folder as the last line, and "out" on standard output; it
    // leaves a file behind in its working folder.
    fs::path recording_script(const std::string& name, const fs::path& record)
    {
        fs::path script = root / "bin" / name;
        write_text(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                               record.string() + "'\npwd >> '" + record.string() +
                               "'\n: > left-behind\necho out\n");
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }

    // The arguments a recording script noted. It must have run in a
    // download folder of the work folder's own, gone by now.
    std::vector<std::string> recorded_files(const fs::path& record)
    {
        std::vector<std::string> lines = lines_of(read_text(record));
        if (lines.empty()) {
            ADD_FAILURE() << "nothing recorded";
            return lines;
        }
        fs::path dir = lines.back();
        lines.pop_back();
        EXPECT_EQ(dir.parent_path(), work);
        EXPECT_EQ(dir.filename().string().rfind(".download-", 0), 0u) << dir;
        EXPECT_FALSE(fs::exists(dir)) << dir;
        return lines;
    }

    int16_t run(int16_t function, const std::string& parameter)
    {
        return menu_function(services, function, parameter.c_str());
    }

    void write_list(const std::string& text) { write_text(work / "TAGLIST.TXT", text); }
};

TEST(MenuParse, DownloadParameters)
{
    struct Case {
        const char* parameter;
        bool ok;
        bool is_list;
        const char* path;
    } cases[] = {
        {"/F=@A:\\TAGLIST.TXT /A", true, true, "A:\\TAGLIST.TXT"},
        {"/F=A:\\TAGLIST.ZIP /A", true, false, "A:\\TAGLIST.ZIP"},
        {"/f=C:\\X.TXT", true, false, "C:\\X.TXT"},
        {"  /F=C:\\X.TXT \t /A  ", true, false, "C:\\X.TXT"},
        {"", false, false, ""},
        {"   ", false, false, ""},
        {"/F=", false, false, ""},
        {"/F=@ /A", false, false, ""},
        {"/F= /A", false, false, ""},
        {"F=C:\\X.TXT /A", false, false, ""},
        {"/A /F=C:\\X.TXT", false, false, ""},
        {"/F=C:\\X.TXT junk", false, false, ""},
        {"/F=C:\\X.TXT /", false, false, ""},
    };
    for (const Case& c : cases) {
        auto request = parse_download_parameter(c.parameter);
        ASSERT_EQ(request.has_value(), c.ok) << c.parameter;
        if (!c.ok)
            continue;
        EXPECT_EQ(request->is_list, c.is_list) << c.parameter;
        EXPECT_EQ(request->path, c.path) << c.parameter;
    }
}

TEST(MenuParse, RunParameters)
{
    auto request = parse_run_parameter("*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->name, "COMP.BAT");
    EXPECT_EQ(request->args, (std::vector<std::string>{"TAGLIST.ZIP", "TAGLIST.TXT"}));
    request = parse_run_parameter("*c /c comp.bat");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->name, "COMP.BAT");
    EXPECT_TRUE(request->args.empty());
    for (const char* bad : {"", "*C", "*C /C", "/C COMP.BAT X", "*C COMP.BAT X Y", "C /C COMP.BAT"}) {
        EXPECT_FALSE(parse_run_parameter(bad)) << bad;
    }
}

TEST(MenuParse, PathListsAndArchiveNames)
{
    using List = std::vector<std::string>;
    EXPECT_EQ(parse_path_list("C:\\A.TXT\r\nC:\\B\\C.TXT\r\n"), (List{"C:\\A.TXT", "C:\\B\\C.TXT"}));
    EXPECT_EQ(parse_path_list("C:\\A.TXT\nC:\\B.TXT"), (List{"C:\\A.TXT", "C:\\B.TXT"}));
    EXPECT_EQ(parse_path_list("\r\n\nC:\\A.TXT\r\n \t\r\n\r\n"), (List{"C:\\A.TXT"}));
    EXPECT_EQ(parse_path_list(""), List{});

    EXPECT_EQ(archive_entry_name("C:\\DOCS\\README.TXT"), "DOCS/README.TXT");
    EXPECT_EQ(archive_entry_name("D:\\TOP.TXT"), "TOP.TXT");
    for (const char* bad : {"C:\\..\\X.TXT", "C:\\A\\.\\B", "C:\\A\\\\B", "C:\\A\\", "C:\\", "C:TOP.TXT",
                            "TOP.TXT", "C:\\A/B\\C"}) {
        EXPECT_FALSE(archive_entry_name(bad)) << bad;
    }
}

TEST_F(MenuTest, DownloadFolderDefaultsToDownloadsThenTheStartFolder)
{
    EXPECT_EQ(download_folder(services), downloads.string());
    options.download_dir = "/somewhere";
    EXPECT_EQ(download_folder(services), "/somewhere");
    options.download_dir.clear();
    fs::remove(downloads);
    EXPECT_EQ(download_folder(services), root.string());
}

TEST_F(MenuTest, LocalDownloadCopiesWithoutOverwriting)
{
    write_text(root / "C/DOCS/README.TXT", "new readme");
    write_text(root / "C/long file name.txt", "long");
    aliases["C:\\LONGFI~1.TXT"] = root / "C/long file name.txt";
    write_text(downloads / "README.TXT", "old readme");
    write_list(
        "\r\nC:\\DOCS\\README.TXT\r\nC:\\GONE.TXT\r\n\r\nC:\\LONGFI~1.TXT\r\nC:\\DOCS\\README.TXT\r\n");

    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=@A:\\TAGLIST.TXT /A"), 0);
    EXPECT_EQ(said, (std::vector<std::string>{"1 listed file could not be found and is left out.",
                                              "Copied 2 files to " + downloads.string() + "."}));
    EXPECT_EQ(read_text(downloads / "README.TXT"), "old readme");
    EXPECT_EQ(read_text(downloads / "README (1).TXT"), "new readme");
    EXPECT_EQ(read_text(downloads / "long file name.txt"), "long");

    said.clear();
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\DOCS\\README.TXT /A"), 0);
    EXPECT_EQ(read_text(downloads / "README (2).TXT"), "new readme");
    EXPECT_EQ(said, std::vector<std::string>{"Copied 1 file to " + downloads.string() + "."});
    EXPECT_EQ(hand_overs, 0);
}

TEST_F(MenuTest, NothingToSendReturnsAtOnce)
{
    write_list("");
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=@A:\\TAGLIST.TXT /A"), 0);
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\GONE.TXT /A"), 1);
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=@A:\\NOLIST.TXT /A"), 1);
    EXPECT_EQ(said, (std::vector<std::string>{"Nothing to send.",
                                              "Nothing to send: 1 listed file could not be found.",
                                              "Download failed: the list A:\\NOLIST.TXT cannot be read."}));
    EXPECT_EQ(hand_overs, 0);
    EXPECT_TRUE(fs::is_empty(downloads));
}

TEST_F(MenuTest, UnwritableDownloadFolderIsToldNotFatal)
{
    write_text(root / "C/A.TXT", "a");
    write_text(root / "plain-file", "");
    struct Case {
        std::string dir;
        std::string message;
    } cases[] = {
        {(root / "missing").string(),
         "Cannot copy: the download folder " + (root / "missing").string() + " is not a folder."},
        {(root / "plain-file").string(),
         "Cannot copy: the download folder " + (root / "plain-file").string() + " is not a folder."},
        {"/proc", "Cannot write to the download folder /proc: "},
        {"/tmp/\x1b[31m\xff", "Cannot copy: the download folder /tmp/?[31m? is not a folder."},
    };
    for (const Case& c : cases) {
        said.clear();
        options.download_dir = c.dir;
        EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\A.TXT /A"), 1) << c.dir;
        ASSERT_EQ(said.size(), 1u) << c.dir;
        EXPECT_EQ(said[0].substr(0, c.message.size()), c.message);
    }
}

// The command gets one link for each file, named by its real name made
// safe (by the name the caller saw with --classic), in a numbered folder of
// its own, and never by a name another file of the download goes by.
TEST_F(MenuTest, DownloadCommandGetsNamedLinksWithoutAShell)
{
    write_text(root / "C/-a b.txt", "dash");
    aliases["C:\\AB~1.TXT"] = root / "C/-a b.txt";
    write_text(root / "C/DOCS/README.TXT", "docs");
    write_text(root / "C/SRC/README.TXT", "src");
    write_list("C:\\AB~1.TXT\nC:\\DOCS\\README.TXT\nC:\\SRC\\README.TXT\n");
    fs::path record = root / "argv";
    options.download_command = recording_script("get", record).string() + "  --flag\t$HOME;x";

    for (bool classic : {false, true}) {
        options.classic = classic;
        EXPECT_EQ(run(MENU_DOWNLOAD, "/F=@A:\\TAGLIST.TXT /A"), 0);
        std::string first = classic ? "1/AB~1.TXT" : "1/_a b.txt";
        EXPECT_EQ(recorded_files(record),
                  (std::vector<std::string>{"--flag", "$HOME;x", first, "2/README.TXT", "3/README (2).TXT"}));
    }
    EXPECT_EQ(read_text(root / "connection.out"), "out\nout\n");
    EXPECT_EQ(hand_overs, 2);
    EXPECT_TRUE(said.empty());
    EXPECT_TRUE(shown.empty());  // not sz: nothing to say about ZMODEM
    EXPECT_TRUE(fs::is_empty(downloads));
}

// Anyone who can write into a drive may swap a tagged file for a link out
// of the drive or a FIFO while the download runs. The command reads the
// files that were opened before it started, through the DOS view, and the
// session holds none of them afterwards.
TEST_F(MenuTest, DownloadCommandReadsTheFilesOpenedBeforeItStarted)
{
    fs::path started = root / "started";
    fs::path go = root / "go";
    fs::path got = root / "got";
    fs::path script = root / "bin/copy";
    write_text(script, "#!/bin/sh\n: > '" + started.string() + "'\ni=0\nwhile [ ! -e '" + go.string() +
                           "' ] && [ $i -lt 1500 ]; do sleep 0.02; i=$((i+1)); done\n"
                           "for a in \"$@\"; do cat \"$a\"; printf '|'; done > '" +
                           got.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    options.download_command = script.string();
    write_text(root / "SECRET.TXT", "outside the drive");
    write_list("C:\\BIG.TXT\r\nC:\\BAIT.TXT\r\n");
    fs::path bait = root / "C/BAIT.TXT";
    fs::path swapped = root / "C/swapped";
    // The descriptors of this process open on a file of drive C:.
    auto held_in_drive = [&] {
        int held = 0;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code e;
            held += fs::read_symlink(entry.path(), e).string().rfind((root / "C").string(), 0) == 0;
        }
        return held;
    };

    for (bool fifo : {false, true}) {
        for (const fs::path& p : {started, go, got})
            fs::remove(p);
        write_text(root / "C/BIG.TXT", std::string(200000, 'b'));
        write_text(bait, "bait");
        std::thread attacker([&] {
            if (!wait_until([&] { return fs::exists(started); }, std::chrono::seconds(30)))
                return;
            if (fifo) {
                mkfifo(swapped.c_str(), 0644);
            } else {
                fs::create_symlink("../SECRET.TXT", swapped);
            }
            fs::rename(swapped, bait);
            write_text(go, "");
        });
        {
            Watchdog watchdog(std::chrono::seconds(60));
            EXPECT_EQ(run(MENU_DOWNLOAD, "/F=@A:\\TAGLIST.TXT /A"), 0) << fifo;
        }
        attacker.join();
        EXPECT_EQ(read_text(got), std::string(200000, 'b') + "|bait|") << fifo;
        EXPECT_EQ(held_in_drive(), 0) << fifo;
        fs::remove(bait);
    }
    EXPECT_TRUE(said.empty()) << said.front();
}

// Files the DOS view will not open at the last moment, and more files than
// the descriptor limit lets one download hold, are told and left out.
TEST_F(MenuTest, FilesThatCannotBeHeldOpenAreLeftOut)
{
    fs::path record = root / "argv";
    options.download_command = recording_script("get", record).string();
    for (int i = 0; i < 100; ++i)
        write_text(root / ("C/F" + std::to_string(i) + ".TXT"), "f");
    write_list("C:\\F0.TXT\r\nC:\\F1.TXT\r\nC:\\F2.TXT\r\n");
    auto open_file = services.open_file;
    std::set<std::string> refused = {"C:\\F1.TXT"};
    services.open_file = [&](const std::string& dos) {
        return refused.count(dos) ? nullptr : open_file(dos);
    };

    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=@A:\\TAGLIST.TXT /A"), 0);
    EXPECT_EQ(recorded_files(record), (std::vector<std::string>{"1/F0.TXT", "2/F2.TXT"}));
    EXPECT_EQ(said, std::vector<std::string>{"1 file could not be read and will not be sent."});

    said.clear();
    refused = {"C:\\F0.TXT", "C:\\F1.TXT", "C:\\F2.TXT"};
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=@A:\\TAGLIST.TXT /A"), 1);
    EXPECT_EQ(said, std::vector<std::string>{"3 files could not be read; nothing to send."});
    EXPECT_EQ(hand_overs, 1);

    // Under a low open-file limit: many files too many, then just one.
    refused.clear();
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    auto send_under_low_limit = [&](size_t files) {
        said.clear();
        std::string list;
        for (size_t i = 0; i < files; ++i)
            list += "C:\\F" + std::to_string(i) + ".TXT\r\n";
        write_list(list);
        rlimit lowered = limit;
        lowered.rlim_cur = 64;
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        int16_t result = run(MENU_DOWNLOAD, "/F=@A:\\TAGLIST.TXT /A");
        setrlimit(RLIMIT_NOFILE, &limit);
        EXPECT_EQ(result, 0);
        return recorded_files(record);
    };
    std::vector<std::string> sent = send_under_low_limit(100);
    const size_t fit = sent.size();
    ASSERT_GT(fit, 10u);
    ASSERT_LT(fit, 64u);
    EXPECT_EQ(sent.back(), std::to_string(fit) + "/F" + std::to_string(fit - 1) + ".TXT");
    const std::string raise = "The sysop can raise the open-file limit for more (ulimit -n, LimitNOFILE=).";
    EXPECT_EQ(said, (std::vector<std::string>{std::to_string(100 - fit) + " files beyond the first " +
                                                  std::to_string(fit) +
                                                  " do not fit in one download and will not be sent.",
                                              raise}));
    EXPECT_EQ(send_under_low_limit(fit + 1).size(), fit);
    EXPECT_EQ(said, (std::vector<std::string>{"1 file beyond the first " + std::to_string(fit) +
                                                  " does not fit in one download and will not be sent.",
                                              raise}));
}

TEST_F(MenuTest, ZmodemRefusesFilesOf4GiBOrMore)
{
    for (auto [name, size] :
         {std::pair{"BIG.BIN", uint64_t(1) << 32}, std::pair{"EDGE.BIN", (uint64_t(1) << 32) - 1}}) {
        std::ofstream(root / "C" / name);
        fs::resize_file(root / "C" / name, size);
    }
    options.stdio = true;
    fs::path record = root / "argv";
    options.download_command = recording_script("sz", record).string();
    write_list("C:\\BIG.BIN\r\nC:\\EDGE.BIN\r\n");
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=@A:\\TAGLIST.TXT /A"), 0);
    EXPECT_EQ(recorded_files(record), std::vector<std::string>{"1/EDGE.BIN"});
    EXPECT_EQ(said,
              std::vector<std::string>{"1 file of 4 GiB or more cannot go by ZMODEM and will not be sent."});

    said.clear();
    options.download_command.clear();
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\BIG.BIN /A"), 1);
    EXPECT_EQ(said,
              std::vector<std::string>{"1 file of 4 GiB or more cannot go by ZMODEM; nothing to send."});
    EXPECT_EQ(hand_overs, 1);
}

// The door's default command is a real sz talking to a real rz over a pipe
// pair; the files must arrive byte for byte under their real names made
// safe (their 8.3 names with --classic), even one that sz would otherwise
// take for an option, two of the same name from different folders (the second numbered), and one
// in a folder whose name holds "..", which sz --restricted would refuse in
// a path. The caller is told first how to take the download and cancel it.
TEST_F(MenuTest, DefaultDoorCommandSendsByZmodem)
{
    std::string every_byte;
    for (int i = 0; i < 256; ++i)
        every_byte += char(i);
    place("C:\\-C~1.BIN", "-c ls.bin", every_byte + every_byte);
    write_text(root / "C/DOCS/README.TXT", std::string(100000, '\x18') + "\xff\xff");
    place("C:\\X~1\\README.TXT", root / "C/x../README.TXT", "the other readme");
    place("C:\\AFILEW~1.TXT", root / "C/a file with spaces and a very long name.txt", "long");
    place("C:\\ESC_31~1.TXT", root / "C/esc\x1b[31m\nnewline.txt", "escape");
    write_list("C:\\-C~1.BIN\r\nC:\\DOCS\\README.TXT\r\nC:\\X~1\\README.TXT\r\nC:\\AFILEW~1.TXT\r\n"
               "C:\\ESC_31~1.TXT\r\n");
    options.stdio = true;

    struct Case {
        bool classic;
        std::string every_byte_name;
        std::set<std::string> names;
    } cases[] = {
        {false,
         "_c ls.bin",
         {"_c ls.bin", "README.TXT", "README (2).TXT", "a file with spaces and a very long name.txt",
          "esc_[31m_newline.txt"}},
        {true, "-C~1.BIN", {"-C~1.BIN", "README.TXT", "README (2).TXT", "AFILEW~1.TXT", "ESC_31~1.TXT"}},
    };
    for (const Case& c : cases) {
        options.classic = c.classic;
        fs::path received = root / (c.classic ? "received-classic" : "received");
        fs::create_directories(received);
        int to_rz[2], from_rz[2];
        ASSERT_EQ(pipe2(to_rz, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(from_rz, O_CLOEXEC), 0);
        pid_t rz = fork();
        ASSERT_GE(rz, 0);
        if (rz == 0) {
            dup2(to_rz[0], 0);
            dup2(from_rz[1], 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            if (chdir(received.c_str()) == 0)
                execlp("timeout", "timeout", "60", "rz", "--binary", "--rename", nullptr);
            _exit(127);
        }
        close(to_rz[0]);
        close(from_rz[1]);
        close(io.in_fd);
        close(io.out_fd);
        io = {from_rz[0], to_rz[1]};
        said.clear();
        shown.clear();
        {
            Watchdog watchdog(std::chrono::seconds(60));
            EXPECT_EQ(run(MENU_DOWNLOAD, "/F=@A:\\TAGLIST.TXT /A"), 0);
        }
        close(io.out_fd);
        io.out_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        int status = 0;
        waitpid(rz, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(said.empty()) << said.front();
        EXPECT_EQ(shown, std::vector<std::string>{
                             "Start your ZMODEM download now; to cancel, press Ctrl-X five times."});
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(received))
            names.insert(entry.path().filename());
        EXPECT_EQ(names, c.names);
        EXPECT_TRUE(read_text(received / c.every_byte_name) == every_byte + every_byte) << c.every_byte_name;
        EXPECT_TRUE(read_text(received / "README.TXT") == read_text(root / "C/DOCS/README.TXT"));
        EXPECT_EQ(read_text(received / "README (2).TXT"), "the other readme");
    }
}

// sz's own exit statuses: 128 is a transfer the receiver called off, 128 + N
// a signal sz caught; any other status is a failure.
TEST_F(MenuTest, ZmodemEndingsAreToldInTheirOwnWords)
{
    write_text(root / "C/A.TXT", "a");
    options.stdio = true;
    struct Case {
        int status;
        std::string message;
    } cases[] = {
        {128, "Download cancelled."},
        {130, "Download stopped: sz was ended by signal 2."},
        {143, "Download stopped: sz was ended by signal 15."},
        {1, "Download failed: sz exited with status 1."},
    };
    for (const Case& c : cases) {
        fs::path sz = root / "bin/sz";
        write_text(sz, "#!/bin/sh\nexit " + std::to_string(c.status) + "\n");
        fs::permissions(sz, fs::perms::owner_all);
        options.download_command = sz.string();
        said.clear();
        EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\A.TXT /A"), 1);
        EXPECT_EQ(said, std::vector<std::string>{c.message});
    }
}

TEST_F(MenuTest, ChildFailuresAreToldAfterTheConnectionIsBack)
{
    write_text(root / "C/A.TXT", "a");
    fs::path suicide = root / "bin/suicide";
    write_text(suicide, "#!/bin/sh\nkill -TERM $$\n");
    fs::permissions(suicide, fs::perms::owner_all);
    fs::path interrupt = root / "bin/interrupt";  // as Ctrl-C at a local terminal
    write_text(interrupt, "#!/bin/sh\nkill -INT $PPID\nkill -INT $$\n");
    fs::permissions(interrupt, fs::perms::owner_all);
    // The host ignores SIGXFSZ; a child writing past its file-size limit is
    // ended by it all the same, as anywhere else.
    fs::path too_big = root / "bin/too-big";
    write_text(too_big, "#!/bin/sh\nulimit -f 1\nexec dd if=/dev/zero of=big bs=4096 count=1 2>/dev/null\n");
    fs::permissions(too_big, fs::perms::owner_all);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_xfsz = {};
    sigaction(SIGXFSZ, &ignore, &old_xfsz);
    struct Case {
        std::string command;
        std::string message;
    } cases[] = {
        {"/nonexistent/fetch", "Download failed: cannot run fetch (No such file or directory)."},
        {"false", "Download failed: false exited with status 1."},
        {suicide.string(), "Download stopped: suicide was ended by signal 15."},
        {interrupt.string(), "Download stopped: interrupt was ended by signal 2."},
        {too_big.string(), "Download stopped: too-big was ended by signal 25."},
    };
    for (const Case& c : cases) {
        said.clear();
        options.download_command = c.command;
        EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\A.TXT /A"), 1);
        EXPECT_EQ(said, std::vector<std::string>{c.message});
    }
    sigaction(SIGXFSZ, &old_xfsz, nullptr);
    EXPECT_EQ(hand_overs, 5);
}

// A cancelled or abandoned child goes with its whole process group: SIGTERM
// first, then SIGKILL for what ignores it, here a grandchild of the
// sysop's script.
TEST_F(MenuTest, StoppingAChildEndsItsWholeGroup)
{
    write_text(root / "C/A.TXT", "a");
    fs::path script = root / "bin/slow";
    fs::path pid_file = root / "grandchild.pid";
    write_text(script,
               "#!/bin/sh\n(trap '' TERM; exec sleep 120) &\necho $! > '" + pid_file.string() + "'\nwait\n");
    fs::permissions(script, fs::perms::owner_all);
    options.download_command = script.string();
    auto started = [&] { return !read_text(pid_file).empty(); };

    for (bool session_ends : {false, true}) {
        said.clear();
        fs::remove(pid_file);
        std::atomic<bool> done{false};
        std::thread killer;
        if (session_ends) {
            // The session ends while the child runs: nothing more is told.
            services.wait_child = [&](int, int, int) {
                wait_until(started, std::chrono::seconds(30));
                return ChildWait::session_over;
            };
            services.session_over = [] { return true; };
        } else {
            killer = std::thread([&] {
                wait_until(started, std::chrono::seconds(30));
                while (!done.load()) {
                    menu_kill_child();
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
        }
        EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\A.TXT /A"), 1);
        done.store(true);
        if (killer.joinable())
            killer.join();
        std::vector<std::string> told;
        if (!session_ends)
            told = {"Download stopped: slow was ended by signal 15."};
        EXPECT_EQ(said, told);
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // nothing left to reap
        pid_t grandchild = std::stoi(read_text(pid_file));
        EXPECT_TRUE(wait_until([&] { return process_gone(grandchild); }, std::chrono::seconds(10)))
            << "the grandchild " << grandchild << " is still there";
    }
}

TEST_F(MenuTest, SysopsProgramRunsInTheWorkFolderInsteadOfThePacker)
{
    write_text(root / "C/A.TXT", "a");
    write_list("C:\\A.TXT\r\n");
    fs::path record = root / "argv";
    options.programs["COMP.BAT"] = recording_script("pack", record).string() + " -r";

    EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C comp.bat TAGLIST.ZIP TAGLIST.TXT"), 0);
    EXPECT_EQ(lines_of(read_text(record)),
              (std::vector<std::string>{"-r", "TAGLIST.ZIP", "TAGLIST.TXT", work.string()}));
    EXPECT_FALSE(fs::exists(work / "TAGLIST.ZIP"));
    EXPECT_EQ(hand_overs, 1);
    EXPECT_TRUE(said.empty());
}

TEST_F(MenuTest, MissingAndFailingProgramsAreTold)
{
    options.programs["FAIL.BAT"] = "false";
    options.programs["GONE.BAT"] = "/nonexistent/tool -x";
    struct Case {
        const char* parameter;
        const char* message;
    } cases[] = {
        {"*C /C OTHER.BAT A B", "Cannot run OTHER.BAT: no such program is set up here."},
        {"*C /C FAIL.BAT A", "FAIL.BAT failed: false exited with status 1."},
        {"*C /C GONE.BAT", "GONE.BAT failed: cannot run tool (No such file or directory)."},
        {"*C /C COMP.BAT TAGLIST.ZIP", "COMP.BAT needs the archive and the list file."},
        {"*C /C COMP.BAT ..\\X.ZIP TAGLIST.TXT",
         "COMP.BAT needs the archive and the list as plain file names."},
        {"*C /C COMP.BAT TAGLIST.ZIP NOLIST.TXT", "Cannot pack: the list NOLIST.TXT cannot be read."},
        {"RUN COMP.BAT", "Cannot run \"RUN COMP.BAT\": not a program request."},
    };
    for (const Case& c : cases) {
        said.clear();
        EXPECT_EQ(run(MENU_RUN_PROGRAM, c.parameter), 1) << c.parameter;
        EXPECT_EQ(said, std::vector<std::string>{c.message});
    }
}

// Names and contents of every entry of a ZIP archive, read back with libzip.
std::map<std::string, std::string> read_archive(const fs::path& path)
{
    std::map<std::string, std::string> entries;
    int error = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!za)
        return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        std::string& data = entries[zip_get_name(za, zip_uint64_t(i), 0)];
        zip_file_t* f = zip_fopen_index(za, zip_uint64_t(i), 0);
        char block[4096];
        zip_int64_t n;
        while ((n = zip_fread(f, block, sizeof block)) > 0)
            data.append(block, size_t(n));
        zip_fclose(f);
    }
    zip_close(za);
    return entries;
}

TEST_F(MenuTest, PackerStoresEachFileOnceUnderItsPath)
{
    write_text(root / "C/DOCS/README.TXT", "docs readme");
    write_text(root / "C/SRC/README.TXT", "src readme");
    write_text(root / "C/TOP.TXT", std::string(300000, 'x'));
    write_text(root / "SECRET.TXT", "outside the drive");
    write_text(work / "TAGLIST.ZIP", "an old archive");
    write_list("C:\\TOP.TXT\r\nC:\\DOCS\\README.TXT\r\nC:\\SRC\\README.TXT\r\nc:\\top.txt\r\n"
               "C:\\GONE.TXT\r\nC:\\..\\SECRET.TXT\r\n");

    EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 0);
    EXPECT_EQ(read_archive(work / "TAGLIST.ZIP"),
              (std::map<std::string, std::string>{{"DOCS/README.TXT", "docs readme"},
                                                  {"SRC/README.TXT", "src readme"},
                                                  {"TOP.TXT", std::string(300000, 'x')}}));
    EXPECT_EQ(said,
              (std::vector<std::string>{"2 listed files could not be found and were left out of TAGLIST.ZIP.",
                                        "TAGLIST.ZIP holds 3 files, " +
                                            size_text(fs::file_size(work / "TAGLIST.ZIP")) + "."}));
    EXPECT_EQ(hand_overs, 0);
}

TEST_F(MenuTest, PackerKeepsDrivesApartAndLeavesNoStaleArchive)
{
    write_text(root / "C/A.TXT", "c");
    write_text(root / "D/A.TXT", "d");
    write_list("C:\\A.TXT\r\nD:\\A.TXT\r\n");
    EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 0);
    EXPECT_EQ(read_archive(work / "TAGLIST.ZIP"),
              (std::map<std::string, std::string>{{"C/A.TXT", "c"}, {"D/A.TXT", "d"}}));

    // Nothing tagged: the caller reads why once, as for D, and the
    // download that follows is quiet.
    said.clear();
    write_list("");
    DownloadAllowance allowance;
    services.allowance = &allowance;
    EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 1);
    EXPECT_FALSE(fs::exists(work / "TAGLIST.ZIP"));
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=A:\\TAGLIST.ZIP /A"), 1);
    EXPECT_EQ(said, std::vector<std::string>{"Nothing to send."});
}

// The entries go by the files' real paths beneath their drives, made safe;
// a component that is not UTF-8 goes by its 8.3 name, and so does a file
// whose safe name another one already took. --classic keeps the 8.3 paths.
// While the archive is written the caller sees how far it has got.
TEST_F(MenuTest, PackerNamesEntriesByTheirRealPaths)
{
    place("C:\\LONGFO~1\\AFILEW~1.TXT",
          root / "C/Long Folder Name/a file with spaces and a very long name.txt", "long");
    place("C:\\CAF~1\\N_AME~1.TXT",
          root / "C/caf\xe9/n\x1b"
                 "ame.txt",
          "latin-1 folder");
    place("C:\\X_~1.TXT", root / "C/x\n.txt", "newline");
    place("C:\\X_.TXT", root / "C/x_.txt", "underscore");
    place("D:\\-DASH~1.TXT", root / "D/-dash.txt", "d");
    write_list("C:\\LONGFO~1\\AFILEW~1.TXT\r\nC:\\CAF~1\\N_AME~1.TXT\r\nC:\\X_~1.TXT\r\nC:\\X_.TXT\r\n"
               "D:\\-DASH~1.TXT\r\n");

    EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 0);
    EXPECT_EQ(read_archive(work / "TAGLIST.ZIP"),
              (std::map<std::string, std::string>{
                  {"C/Long Folder Name/a file with spaces and a very long name.txt", "long"},
                  {"C/CAF~1/n_ame.txt", "latin-1 folder"},
                  {"C/x_.txt", "newline"},
                  {"C/X_.TXT", "underscore"},
                  {"D/_dash.txt", "d"},
              }));
    // At once, then no more than once a second.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "Packing TAGLIST.ZIP: 0/5 files, 0 bytes/36 bytes [................]");
    for (const std::string& line : shown)
        EXPECT_EQ(line.substr(0, 21), "Packing TAGLIST.ZIP: ");
    EXPECT_EQ(said, std::vector<std::string>{"TAGLIST.ZIP holds 5 files, " +
                                             size_text(fs::file_size(work / "TAGLIST.ZIP")) + "."});

    options.classic = true;
    EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 0);
    std::set<std::string> names;
    for (const auto& entry : read_archive(work / "TAGLIST.ZIP"))
        names.insert(entry.first);
    EXPECT_EQ(names, (std::set<std::string>{"C/LONGFO~1/AFILEW~1.TXT", "C/CAF~1/N_AME~1.TXT", "C/X_~1.TXT",
                                            "C/X_.TXT", "D/-DASH~1.TXT"}));
}

}  // namespace

namespace {

// The download log's notes of the files, as "result bytes DOS-path reason".
class LoggedMenuTest : public MenuTest {
protected:
    std::vector<std::string> logged;
    DownloadAllowance allowance;

    void SetUp() override
    {
        MenuTest::SetUp();
        services.log_file = [this](const FileEvent& e) {
            logged.push_back(std::string(file_result_word(e.result)) + " " + std::to_string(e.bytes) + " " +
                             e.dos_path + (e.reason.empty() ? "" : " " + e.reason));
        };
        services.allowance = &allowance;
    }
};

}  // namespace

// Every file offered is noted with what became of it; sent files count
// against the allowance, a failed command's files too (they may have gone).
TEST_F(LoggedMenuTest, EachFileOfferedIsLogged)
{
    write_text(root / "C/A.TXT", "aaaa");
    write_text(root / "C/B.TXT", "bb");
    write_list("C:\\A.TXT\r\nC:\\GONE.TXT\r\nC:\\B.TXT\r\n");
    fs::path record = root / "argv";
    options.download_command = recording_script("get", record).string();
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=@A:\\TAGLIST.TXT /A"), 0);
    EXPECT_EQ(logged, (std::vector<std::string>{"failed 0 C:\\GONE.TXT not found", "sent 4 C:\\A.TXT",
                                                "sent 2 C:\\B.TXT"}));
    EXPECT_EQ(allowance.taken, 6u);

    logged.clear();
    options.download_command = "false";
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\A.TXT /A"), 1);
    EXPECT_EQ(logged, std::vector<std::string>{"failed 4 C:\\A.TXT false exited with status 1"});
    EXPECT_EQ(allowance.taken, 10u);

    logged.clear();
    options.download_command.clear();
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\B.TXT /A"), 0);  // local mode: copied
    EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 0);
    EXPECT_EQ(logged, (std::vector<std::string>{"sent 2 C:\\B.TXT", "failed 0 C:\\GONE.TXT not found",
                                                "packed 4 C:\\A.TXT", "packed 2 C:\\B.TXT"}));
}

// --browse-only: D and Z say that nothing is offered, in every mode, and
// neither a download command nor a packer (built in or the sysop's) runs.
TEST_F(LoggedMenuTest, BrowseOnlySendsAndPacksNothing)
{
    options.browse_only = true;
    write_text(root / "C/A.TXT", "a");
    write_list("C:\\A.TXT\r\n");
    fs::path record = root / "argv";
    for (bool door : {false, true}) {
        SCOPED_TRACE(door ? "door" : "local");
        said.clear();
        logged.clear();
        options.stdio = door;
        options.download_command = door ? recording_script("get", record).string() : "";
        options.programs.clear();
        if (door)
            options.programs["COMP.BAT"] = recording_script("pack", record).string();
        EXPECT_EQ(run(MENU_DOWNLOAD, "/F=@A:\\TAGLIST.TXT /A"), 1);
        EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 1);
        EXPECT_EQ(run(MENU_DOWNLOAD, "/F=A:\\TAGLIST.ZIP /A"), 1);
        EXPECT_EQ(said, (std::vector<std::string>{BROWSE_ONLY_MESSAGE, BROWSE_ONLY_MESSAGE}));
        EXPECT_EQ(logged,
                  std::vector<std::string>{"refused 1 C:\\A.TXT downloads are not offered (browse only)"});
    }
    EXPECT_FALSE(fs::exists(record));
    EXPECT_FALSE(fs::exists(work / "TAGLIST.ZIP"));
    EXPECT_TRUE(fs::is_empty(downloads));
    EXPECT_EQ(hand_overs, 0);
    EXPECT_EQ(allowance.taken, 0u);
}

// --max-download: a download that would pass what is left is refused whole,
// saying how much is left, and nothing of it goes; in every mode.
TEST_F(LoggedMenuTest, MaxDownloadRefusesWhatWouldPassIt)
{
    write_text(root / "C/A.BIN", std::string(600, 'a'));
    write_text(root / "C/B.BIN", std::string(600, 'b'));
    write_list("C:\\A.BIN\r\nC:\\B.BIN\r\n");
    fs::path record = root / "argv";
    for (bool door : {false, true}) {
        SCOPED_TRACE(door ? "door" : "local");
        said.clear();
        logged.clear();
        fs::remove(record);
        allowance = DownloadAllowance{};
        allowance.limit = 1000;
        options.download_command = door ? recording_script("get", record).string() : "";
        EXPECT_EQ(run(MENU_DOWNLOAD, "/F=@A:\\TAGLIST.TXT /A"), 1);
        EXPECT_EQ(said, std::vector<std::string>{
                            "Download refused: 1.2 KB is more than the 1000 bytes left for this call."});
        EXPECT_FALSE(fs::exists(record));
        EXPECT_TRUE(fs::is_empty(downloads));
        EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\A.BIN /A"), 0);
        EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\B.BIN /A"), 1);
        EXPECT_EQ(said.back(), "Download refused: 600 bytes is more than the 400 bytes left for this call.");
        EXPECT_EQ(logged,
                  (std::vector<std::string>{
                      "refused 600 C:\\A.BIN over the download limit, 1000 bytes left",
                      "refused 600 C:\\B.BIN over the download limit, 1000 bytes left", "sent 600 C:\\A.BIN",
                      "refused 600 C:\\B.BIN over the download limit, 400 bytes left"}));
        EXPECT_EQ(allowance.taken, 600u);
        for (const auto& entry : fs::directory_iterator(downloads))
            fs::remove(entry.path());
    }
}

// The archive counts as the bytes of its members, however well they pack:
// one that would pass the limit is not built (nor an old one left to be
// sent), and the download that follows adds no second message.
TEST_F(LoggedMenuTest, TheArchiveCountsTheBytesOfItsMembers)
{
    write_text(root / "C/Z.TXT", std::string(2000, 'z'));
    write_list("C:\\Z.TXT\r\n");
    write_text(work / "TAGLIST.ZIP", "an old archive");
    fs::path record = root / "argv";
    options.download_command = recording_script("get", record).string();
    allowance.limit = 1500;
    EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 1);
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=A:\\TAGLIST.ZIP /A"), 1);
    EXPECT_EQ(said,
              std::vector<std::string>{"Download refused: 2 KB is more than the 1.5 KB left for this call."});
    EXPECT_FALSE(fs::exists(work / "TAGLIST.ZIP"));
    EXPECT_FALSE(fs::exists(record));

    // The sysop's packer is held to the same.
    options.programs["COMP.BAT"] = recording_script("pack", root / "pack-argv").string();
    EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 1);
    EXPECT_FALSE(fs::exists(root / "pack-argv"));
    options.programs.clear();

    said.clear();
    allowance.limit = 5000;
    EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 0);
    ASSERT_LT(fs::file_size(work / "TAGLIST.ZIP"), 1000u);
    const std::string holds =
        "TAGLIST.ZIP holds 1 file, " + size_text(fs::file_size(work / "TAGLIST.ZIP")) + ".";
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=A:\\TAGLIST.ZIP /A"), 0);
    EXPECT_EQ(allowance.taken, 2000u);
    EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 0);
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=A:\\TAGLIST.ZIP /A"), 0);
    EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 1);
    EXPECT_EQ(said,
              (std::vector<std::string>{
                  holds, holds, "Download refused: 2 KB is more than the 1000 bytes left for this call."}));
    EXPECT_EQ(allowance.taken, 4000u);
}

// Through the real DOS view with the sysop's hidden names: a list that
// names hidden files (a TAGLIST.TXT written by hand, say) sends and packs
// none of them.
TEST_F(LoggedMenuTest, HiddenNamesAreNotReachedThroughACraftedList)
{
    write_text(root / "C/private/plan.txt", "plan");
    write_text(root / "C/TOOL.EXE", "tool");
    write_text(root / "C/DOCS/OK.TXT", "ok");
    fs::create_directory_symlink("private", root / "C/pub");
    std::string error;
    ASSERT_TRUE(dosfs_map_drive('C', (root / "C").string(), error)) << error;
    ASSERT_TRUE(dosfs_map_drive('A', work.string(), error)) << error;
    dosfs_set_hidden({"*.exe", "private"});
    services.real_path = [](const std::string& dos) { return dosfs_real_path(dos.c_str()); };
    services.open_file = [](const std::string& dos) { return dosfs_open(dos.c_str(), "rb"); };
    write_list("C:\\PRIVATE\\PLAN.TXT\r\nC:\\PUB\\PLAN.TXT\r\nC:\\TOOL.EXE\r\nC:\\DOCS\\OK.TXT\r\n");
    fs::path record = root / "argv";
    options.download_command = recording_script("get", record).string();

    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=@A:\\TAGLIST.TXT /A"), 0);
    EXPECT_EQ(recorded_files(record), std::vector<std::string>{"1/OK.TXT"});
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\TOOL.EXE /A"), 1);
    EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 0);
    EXPECT_EQ(read_archive(work / "TAGLIST.ZIP"),
              (std::map<std::string, std::string>{{"DOCS/OK.TXT", "ok"}}));
    EXPECT_EQ(said,
              (std::vector<std::string>{"3 listed files could not be found and are left out.",
                                        "Nothing to send: 1 listed file could not be found.",
                                        "3 listed files could not be found and were left out of TAGLIST.ZIP.",
                                        "TAGLIST.ZIP holds 1 file, " +
                                            size_text(fs::file_size(work / "TAGLIST.ZIP")) + "."}));
    dosfs_set_hidden({});
    dosfs_unmap_all();
}
