// Downloads through a download command: the links it is given, the files
// held open for it, and sz with a real rz.
#include <sys/mount.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>

#include "menu_fixture.h"
#include "platform/downloads/send_command.h"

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
    settings.download_command = recording_script("get", record).string() + "  --flag\t$HOME;x";

    for (bool classic : {false, true}) {
        settings.classic = classic;
        EXPECT_EQ(run(MENU_DOWNLOAD, "/F=@A:\\TAGLIST.TXT /A"), 0);
        std::string first = classic ? "1/AB~1.TXT" : "1/_a b.txt";
        EXPECT_EQ(recorded_files(record),
                  (std::vector<std::string>{"--flag", "$HOME;x", first, "2/README.TXT", "3/README (2).TXT"}));
    }
    EXPECT_EQ(read_text(root / "connection.out"), "out\nout\n");
    EXPECT_EQ(hand_overs, 2);
    // What was sent, once each time.
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0].substr(0, 14), "Sent 3 files, ");
    EXPECT_EQ(said[1], said[0]);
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
    settings.download_command = script.string();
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
    for (const std::string& line : said)
        EXPECT_EQ(line, "Sent 2 files, 195 KB.");
}

// Files the DOS view will not open at the last moment, and more files than
// the descriptor limit lets one download hold, are told and left out.
TEST_F(MenuTest, FilesThatCannotBeHeldOpenAreLeftOut)
{
    fs::path record = root / "argv";
    settings.download_command = recording_script("get", record).string();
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
    EXPECT_EQ(said, (std::vector<std::string>{"1 file could not be read and will not be sent.",
                                              "Sent 2 of 3 files; 1 failed."}));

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
    const std::string sent_all =
        "Sent " + std::to_string(fit) + " of 100 files; " + std::to_string(100 - fit) + " failed.";
    EXPECT_EQ(said, (std::vector<std::string>{std::to_string(100 - fit) + " files beyond the first " +
                                                  std::to_string(fit) +
                                                  " do not fit in one download and will not be sent.",
                                              raise, sent_all}));
    EXPECT_EQ(send_under_low_limit(fit + 1).size(), fit);
    EXPECT_EQ(said, (std::vector<std::string>{"1 file beyond the first " + std::to_string(fit) +
                                                  " does not fit in one download and will not be sent.",
                                              raise,
                                              "Sent " + std::to_string(fit) + " of " +
                                                  std::to_string(fit + 1) + " files; 1 failed."}));
}

TEST_F(MenuTest, ZmodemRefusesFilesOf4GiBOrMore)
{
    for (auto [name, size] :
         {std::pair{"BIG.BIN", uint64_t(1) << 32}, std::pair{"EDGE.BIN", (uint64_t(1) << 32) - 1}}) {
        std::ofstream(root / "C" / name);
        fs::resize_file(root / "C" / name, size);
    }
    settings.door_mode = true;
    fs::path record = root / "argv";
    settings.download_command = recording_script("sz", record).string();
    write_list("C:\\BIG.BIN\r\nC:\\EDGE.BIN\r\n");
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=@A:\\TAGLIST.TXT /A"), 0);
    EXPECT_EQ(recorded_files(record), std::vector<std::string>{"1/EDGE.BIN"});
    EXPECT_EQ(said,
              (std::vector<std::string>{"1 file of 4 GiB or more cannot go by ZMODEM and will not be sent.",
                                        "Sent 1 of 2 files; 1 failed."}));

    said.clear();
    settings.download_command.clear();
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\BIG.BIN /A"), 1);
    EXPECT_EQ(said,
              std::vector<std::string>{"1 file of 4 GiB or more cannot go by ZMODEM; nothing to send."});
    EXPECT_EQ(hand_overs, 1);
}

// sz that stops showing progress (its receiver no longer takes anything)
// is stopped after the stall timeout, and the caller is told so; the log
// says the file stalled.
TEST_F(LoggedMenuTest, AStalledTransferEnds)
{
    write_text(root / "C/A.TXT", "a");
    fs::path sz = root / "bin/sz";
    write_text(sz, "#!/bin/sh\necho 'Sending: A.TXT' >&2\nexec sleep 30\n");
    fs::permissions(sz, fs::perms::owner_all);
    settings.door_mode = true;
    settings.download_command = sz.string();
    settings.stall_timeout_ms = 300;
    Watchdog watchdog(std::chrono::seconds(20));
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\A.TXT /A"), 1);
    EXPECT_EQ(said, std::vector<std::string>{STALLED_MESSAGE});
    EXPECT_EQ(logged,
              std::vector<std::string>{"failed 1 C:\\A.TXT it stalled: no progress for the stall timeout"});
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
    settings.door_mode = true;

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
        settings.classic = c.classic;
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
        EXPECT_EQ(said, std::vector<std::string>{"Sent 5 files, 98 KB."});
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
    settings.door_mode = true;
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
        settings.download_command = sz.string();
        said.clear();
        EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\A.TXT /A"), 1);
        EXPECT_EQ(said, std::vector<std::string>{c.message});
    }
}

namespace {

// A download command that copies what it is handed into a folder, so a
// test sees exactly what a sender would read.
class SendCommand : public LoggedMenuTest {
protected:
    void SetUp() override
    {
        LoggedMenuTest::SetUp();
        fs::create_directories(root / "received");
        fs::path script = root / "bin/take";
        write_text(script, "#!/bin/sh\nfor f in \"$@\"; do cat \"$f\" > '" + (root / "received").string() +
                               "'/\"$(basename \"$f\")\"; done\n");
        fs::permissions(script, fs::perms::owner_all);
        settings.download_command = script.string();
    }

    int16_t download(const std::string& list)
    {
        write_list(list);
        return run(MENU_DOWNLOAD, "/F=@A:\\TAGLIST.TXT /A");
    }
};

// D sends each file itself; Z packs them into TAGLIST.ZIP and sends the
// archive, whose own line and log note follow the packer's.
struct AsCheckedCase {
    const char* id;
    bool zip;
    std::vector<std::string> said;    // the first lines the caller reads
    std::vector<std::string> logged;  // the log's first notes
};

void PrintTo(const AsCheckedCase& c, std::ostream* os) { *os << c.id; }

// The first n lines of lines, or all there are.
std::vector<std::string> first(const std::vector<std::string>& lines, size_t n)
{
    return {lines.begin(), lines.begin() + std::ptrdiff_t(std::min(n, lines.size()))};
}

class FilesAsChecked : public SendCommand, public ::testing::WithParamInterface<AsCheckedCase> {};

// A file that grows after the check is read only as far as it was checked,
// and counts as that much; one that shrank is left out, and the caller
// told; the copies go when the command has ended.
TEST_P(FilesAsChecked, GoAsTheyWereChecked)
{
    const AsCheckedCase& c = GetParam();
    write_text(root / "C/GROWS.BIN", std::string(50000, 'g'));
    write_text(root / "C/SHRINKS.BIN", std::string(1000, 's'));
    on_open(services, [&](const std::string& dos, int before) {
        if (before == 1 && dos == "C:\\GROWS.BIN")  // after the check
            write_text(root / "C/GROWS.BIN", std::string(3 << 20, 'g'));
        if (before == 1 && dos == "C:\\SHRINKS.BIN")
            write_text(root / "C/SHRINKS.BIN", "s");
    });
    allowance.limit = 100 << 10;
    write_list("C:\\GROWS.BIN\r\nC:\\SHRINKS.BIN\r\n");
    // What the command read: the files, or the archive's members.
    const std::map<std::string, std::string> got{{"GROWS.BIN", std::string(50000, 'g')}};
    if (c.zip) {
        run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT");
        run(MENU_DOWNLOAD, "/F=A:\\TAGLIST.ZIP /A");
        EXPECT_EQ(unzipped(root / "received/TAGLIST.ZIP", root / "unzipped"), got);
    } else {
        EXPECT_EQ(run(MENU_DOWNLOAD, "/F=@A:\\TAGLIST.TXT /A"), 0);
        EXPECT_EQ(files_under(root / "received"), got);
    }
    EXPECT_EQ(first(said, c.said.size()), c.said);
    EXPECT_EQ(first(logged, c.logged.size()), c.logged);
    if (!c.zip) {  // D's lines are all there is
        EXPECT_EQ(said.size(), c.said.size());
        EXPECT_EQ(logged.size(), c.logged.size());
        for (const auto& e : fs::directory_iterator(work))
            EXPECT_EQ(e.path().filename(), "TAGLIST.TXT") << "left behind";
    }
    EXPECT_EQ(allowance.taken, 50000u);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, FilesAsChecked,
    ::testing::Values(
        AsCheckedCase{
            "D",
            false,
            {"1 file changed after the check and will not be sent.", "Sent 1 of 2 files; 1 failed."},
            {"sent 50000 C:\\GROWS.BIN",
             "failed 1000 C:\\SHRINKS.BIN it shrank from 1000 to 1 bytes after it was checked"}},
        AsCheckedCase{
            "Z",
            true,
            {"1 listed file changed after the check and was left out of TAGLIST.ZIP."},
            {"packed 50000 C:\\GROWS.BIN", "failed 1000 C:\\SHRINKS.BIN it shrank after it was checked"}}),
    [](const auto& info) { return std::string(info.param.id); });

// A work folder shared with others (here a 64 KiB file system): a copy
// that would eat into the reserve kept for everyone else (by default a
// tenth of it) is not made; nothing is sent, the caller reads that the
// server is short of space, and the log says so for each file. With room
// beyond the reserve the copy is made and sent.
TEST_F(SendCommand, ACopyLeavesTheReserveToOthers)
{
    if (mount("tmpfs", work.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(errno) << ")";
    struct Unmount {
        const fs::path& at;
        ~Unmount() { umount(at.c_str()); }
    } unmount{work};
    write_text(root / "C/SMALL.TXT", "small");
    write_text(root / "C/BIG.BIN", std::string(200000, 'b'));
    write_text(root / "C/MID.BIN", std::string(30000, 'm'));
    struct Case {
        int64_t reserve;
        const char* list;
        int16_t status;
    } cases[] = {
        {-1, "C:\\SMALL.TXT\r\nC:\\BIG.BIN\r\n", 1},
        {40 << 10, "C:\\MID.BIN\r\n", 1},
        {0, "C:\\MID.BIN\r\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        said.clear();
        logged.clear();
        settings.work_reserve = c.reserve;
        EXPECT_EQ(download(c.list), c.status);
        if (c.status == 0) {
            EXPECT_EQ(read_text(root / "received/MID.BIN"), std::string(30000, 'm'));
            continue;
        }
        EXPECT_TRUE(fs::is_empty(root / "received"));
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].rfind("Download failed: the server is short of space (", 0), 0u) << said[0];
        for (const std::string& line : logged)
            EXPECT_NE(line.find(" the server is short of space ("), std::string::npos) << line;
    }
}

// The archive is the work folder's own: it goes as it is, so a work folder
// with room for it, but not for it twice, still sends it.
TEST_F(SendCommand, TheArchiveGoesWithoutACopy)
{
    if (mount("tmpfs", work.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(errno) << ")";
    struct Unmount {
        const fs::path& at;
        ~Unmount() { umount(at.c_str()); }
    } unmount{work};
    std::string random;
    for (uint32_t i = 0, bits = 18; i < 40000; ++i) {
        bits = bits * 1103515245u + 12345u;
        random += char(bits >> 24);
    }
    write_text(root / "C/R.BIN", random);
    write_list("C:\\R.BIN\r\n");
    EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 0);
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=A:\\TAGLIST.ZIP /A"), 0);
    EXPECT_EQ(read_text(root / "received/TAGLIST.ZIP"), read_text(work / "TAGLIST.ZIP"));
}

}  // namespace
