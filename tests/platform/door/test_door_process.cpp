// Varok as a BBS starts it: the built binary on an inherited socket that
// DOOR32.SYS names, or with --stdio or --telnet on a pipe pair, and the
// test as the caller. The main screen arrives and a lone ESC leaves with status 0; a bad
// drop file is refused with status 2 and its reason; the caller's going ends
// the session from every screen and from inside the viewer's long loops
// within a second, using almost no CPU, with a running download command and
// what it started gone too, and so does SIGINT; the caller's time runs out
// after a warning, also during a transfer; a caller who stops reading is
// let go at the end of his time or after the stall limit; the viewer's line
// index stops at its bound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "door_process.h"
#include "file_helpers.h"
#include "platform/unique_fd.h"
#include "processes.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// The longest a hang-up may take to end the session.
constexpr auto HANG_UP_LIMIT = 1000ms;
// CPU a waiting door may use in a second, in clock ticks (a spinning one
// uses about a hundred).
constexpr long IDLE_TICKS_LIMIT = 10;

class DoorProcess : public ::testing::Test {
protected:
    fs::path root;
    fs::path work;
    fs::path tree;

    void SetUp() override
    {
        char name[] = "/tmp/varok-door-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
        work = root / "work";
        tree = root / "tree";
        fs::create_directories(work);
        write_text(tree / "README.TXT", "Read me first.\r\nSecond line.\r\n");
        write_text(tree / "DOCS/GUIDE.TXT", "A guide.\r\n");
        // A download command that stays, as a slow transfer would, with a
        // grandchild that ignores SIGTERM; both note their process ids.
        write_text(root / "slow.sh", "#!/bin/sh\ncd '" + work.string() +
                                         "'\necho $$ > child.pid\n(trap '' TERM; exec sleep 30) &\n"
                                         "echo $! > grandchild.pid\nwait\n");
        fs::permissions(root / "slow.sh", fs::perms::owner_all);
    }

    void TearDown() override { fs::remove_all(root); }

    std::vector<std::string> args(std::vector<std::string> more = {})
    {
        // The files list would come first at the root; these tests tag by place.
        more.insert(more.end(), {"--files-list", "none", "--work", work.string(), tree.string()});
        return more;
    }

    pid_t pid_from(const char* file)
    {
        std::string text = read_text(work / file);
        return text.empty() || text.back() != '\n' ? -1 : std::stoi(text);
    }

    // Sends sig to Varok, which must end by it within the hang-up limit.
    static void expect_ended_by(Door& door, int sig)
    {
        auto start = Clock::now();
        kill(door.pid, sig);
        int status = 0;
        std::chrono::microseconds cpu{};
        ASSERT_TRUE(door.wait_exit(30s, status, cpu));
        auto took = Clock::now() - start;
        EXPECT_LT(took, HANG_UP_LIMIT) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    }

    // Tags the first file of the root and downloads it; true once the
    // download command and its grandchild run.
    bool start_transfer(Door& door)
    {
        door.send("\t");
        if (!door.wait_for("[V]iew"))
            return false;
        door.send("TD");
        return wait_until([&] { return pid_from("child.pid") > 0 && pid_from("grandchild.pid") > 0; }, 30s);
    }
};

const char* const MAIN_SCREEN = "Varok v1.0";
const char* const HELP_TREE = "[ESC]Exit";

}  // namespace

// Standard error, which is no part of the caller's connection here, gets
// the download log's lines and, on a socket without --telnet, a warning.
TEST_F(DoorProcess, AShortSessionOnEachConnection)
{
    struct Case {
        Transport transport;
        const char* start;
        // What the start-up says first: a socket without --telnet may
        // want it.
        const char* warning = "";
    } cases[] = {
        {Transport::door32_socket,
         "node=3 session=[0-9a-f]{16} pid=[0-9]+ alias=\"ada\" start name=\"Ada "
         "Lovelace\" connection=socket",
         "varok: warning: the caller's connection is a socket, but --telnet is not given: if callers come by "
         "telnet, add --telnet\n"},
        {Transport::stdio_pipes,
         "node=0 session=[0-9a-f]{16} pid=[0-9]+ alias=\"\" start name=\"\" connection=stdio"},
        {Transport::telnet_pipes,
         "node=0 session=[0-9a-f]{16} pid=[0-9]+ alias=\"\" start name=\"\" connection=stdio-telnet"},
    };
    for (const Case& c : cases) {
        Door door;
        door.start(c.transport, root, args());
        ASSERT_TRUE(door.wait_for(MAIN_SCREEN));
        ASSERT_TRUE(door.wait_for(HELP_TREE));
        door.send("\x1b");
        int status = 0;
        std::chrono::microseconds cpu{};
        ASSERT_TRUE(door.wait_exit(30s, status, cpu));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::string time =
            "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2} ";
        std::string end =
            std::string(c.start).substr(0, std::string(c.start).find(" start")) + " end reason=left";
        EXPECT_TRUE(std::regex_match(read_text(root / "stderr.txt"),
                                     std::regex(c.warning + time + c.start + "\n" + time + end + "\n")))
            << read_text(root / "stderr.txt");
    }
}

// A problem that keeps the session from starting is told on standard
// error, in the download log as well, and to the caller, whose key ends the
// wait.
TEST_F(DoorProcess, AStartUpProblemIsToldWhereEachReaderLooks)
{
    write_text(root / "SHORT.SYS", "2\r\n5\r\n38400\r\n");
    std::string door32_text = door32(5, 60);
    write_text(root / "MINUTES.SYS", door32_text.replace(door32_text.find("\r\n60\r\n"), 6, "\r\nsixty\r\n"));
    write_text(root / "DOOR.SYS", "COM1:\r\n");
    const std::string missing = (root / "missing").string();
    struct Case {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"--door32", (root / "SHORT.SYS").string()}, "SHORT.SYS: ends after line 3: expected 11 lines"},
        {{"--door32", (root / "MINUTES.SYS").string()}, "MINUTES.SYS: line 9: expected the minutes left"},
        {{"--dropfile", (root / "DOOR.SYS").string()},
         "DOOR.SYS: ends after line 1: expected 31 or 52 lines"},
        {{"--dropfile", (root / "NONE.SYS").string()}, "NONE.SYS: cannot open: No such file or directory"},
        {{"--work", missing + "/work"},
         "--work " + missing + "/work: its parent folder " + missing + " does not exist"},
        {{"--drive", "D=" + missing}, missing},
    };
    for (const Case& c : cases) {
        Door door;
        // After args()'s own, so that a --work given here wins.
        std::vector<std::string> options = args({"--log", (root / "downloads.log").string()});
        options.insert(options.end() - 1, c.options.begin(), c.options.end());
        fs::remove(root / "downloads.log");
        door.start(Transport::stdio_pipes, root, options);
        ASSERT_TRUE(door.wait_for("This door is not set up right. Please tell the sysop.")) << c.message;
        door.send(" ");
        int status = 0;
        std::chrono::microseconds cpu{};
        ASSERT_TRUE(door.wait_exit(30s, status, cpu));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c.message << ": " << status;
        std::string error = read_text(root / "stderr.txt");
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        std::string log = read_text(root / "downloads.log");
        EXPECT_NE(log.find(" error message=\""), std::string::npos) << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
}

// A bad option is told on standard error as ever, and a door's caller
// (the options before it name a door) reads that the door is not set up.
TEST_F(DoorProcess, ABadOptionIsToldToTheCallerToo)
{
    Door door;
    door.start(Transport::stdio_pipes, root, args({"--bogus"}));
    ASSERT_TRUE(door.wait_for("This door is not set up right. Please tell the sysop."));
    door.send(" ");
    int status = 0;
    std::chrono::microseconds cpu{};
    ASSERT_TRUE(door.wait_exit(30s, status, cpu));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_EQ(read_text(root / "stderr.txt"), "varok: unknown option --bogus (see --help)\n");
}

// With --stdio the door reads and writes standard input and output even
// where DOOR32.SYS names an open socket: here /dev/null, whose end of input
// is the caller's going, and the socket gets nothing.
TEST_F(DoorProcess, StdioIsStandardInputAndOutputWhateverTheHandle)
{
    Door door;
    door.start(Transport::door32_socket, root, args({"--stdio"}));
    int status = 0;
    std::chrono::microseconds cpu{};
    ASSERT_TRUE(door.wait_exit(30s, status, cpu));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(door.seen, "");
    std::string log = read_text(root / "stderr.txt");
    EXPECT_NE(log.find("start name=\"Ada Lovelace\" connection=stdio\n"), std::string::npos) << log;
    EXPECT_NE(log.find("end reason=hang-up"), std::string::npos) << log;
}

// From each screen, the caller's going (the connection closed, or the BBS's
// SIGHUP) ends Varok within a second with almost no CPU spent; a running
// download command and its grandchild go with it, and TAGLIST.TXT stays.
TEST_F(DoorProcess, HangUpEndsTheSessionFromAnyScreen)
{
    enum class Screen { tree, prompt, pager, transfer };
    struct Case {
        Screen screen;
        Transport transport;
        bool sighup;
        const char* name;
    } cases[] = {
        {Screen::tree, Transport::door32_socket, false, "tree, socket"},
        {Screen::tree, Transport::stdio_pipes, false, "tree, pipes"},
        {Screen::prompt, Transport::door32_socket, false, "drive prompt"},
        {Screen::pager, Transport::door32_socket, false, "pager"},
        {Screen::transfer, Transport::door32_socket, false, "transfer, socket"},
        {Screen::transfer, Transport::stdio_pipes, false, "transfer, pipes"},
        {Screen::transfer, Transport::telnet_pipes, false, "transfer, telnet"},
        {Screen::transfer, Transport::door32_socket, true, "transfer, SIGHUP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(work / "child.pid");
        fs::remove(work / "grandchild.pid");
        Door door;
        door.start(c.transport, root, args({"--download-command", (root / "slow.sh").string()}));
        ASSERT_TRUE(door.wait_for(HELP_TREE));
        switch (c.screen) {
        case Screen::tree: break;
        case Screen::prompt:
            door.send("S");
            ASSERT_TRUE(door.wait_for("Select drive leter: "));
            break;
        case Screen::pager:
            door.send("\t");
            ASSERT_TRUE(door.wait_for("[V]iew"));
            door.send("V");
            ASSERT_TRUE(door.wait_for("[F]ind"));
            break;
        case Screen::transfer: ASSERT_TRUE(start_transfer(door)); break;
        }
        long before = cpu_ticks(door.pid);
        std::this_thread::sleep_for(1s);
        EXPECT_LE(cpu_ticks(door.pid) - before, IDLE_TICKS_LIMIT) << "CPU while waiting";

        auto cpu_before = std::chrono::milliseconds(cpu_ticks(door.pid) * 1000 / sysconf(_SC_CLK_TCK));
        auto start = Clock::now();
        if (c.sighup)
            kill(door.pid, SIGHUP);
        else
            door.hang_up();
        int status = 0;
        std::chrono::microseconds cpu{};
        ASSERT_TRUE(door.wait_exit(30s, status, cpu));
        auto took = Clock::now() - start;
        EXPECT_LT(took, HANG_UP_LIMIT) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
        EXPECT_LT(cpu - cpu_before, 200ms) << "CPU after the hang-up";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        if (c.screen == Screen::transfer) {
            for (const char* file : {"child.pid", "grandchild.pid"}) {
                pid_t pid = pid_from(file);
                EXPECT_TRUE(wait_until([&] { return process_gone(pid); }, 5s)) << file << " " << pid;
            }
            EXPECT_NE(read_text(work / "TAGLIST.TXT").find("C:\\README.TXT\r\n"), std::string::npos);
        }
    }
}

// A stop signal while a host message is up ends the session at once: the
// message's pause is cut short, and the archive's download that would
// follow the failed packer (with a message and a pause of its own) is not
// started.
TEST_F(DoorProcess, AStopSignalCutsAMessagesPauseShort)
{
    Door door;
    door.start(Transport::door32_socket, root, args({"--program", "COMP.BAT=false"}));
    ASSERT_TRUE(door.wait_for(HELP_TREE));
    door.send("\t");
    ASSERT_TRUE(door.wait_for("[V]iew"));
    door.send("TZ");
    ASSERT_TRUE(door.wait_for("COMP.BAT failed: false exited with status 1."));
    expect_ended_by(door, SIGTERM);
    EXPECT_EQ(door.seen.find("Nothing to send"), std::string::npos);
}

// With short minutes: the drop file's two minutes give the warning first,
// then the end; --time-left overrides the drop file and ends a running
// transfer, whose programs go with it, and the log says so.
TEST_F(DoorProcess, TheCallersTimeRunsOut)
{
#if !defined(VAROK_TEST_HOOKS)
    GTEST_SKIP() << "needs a build with VAROK_TEST_HOOKS";
#endif
    const std::string warning = "One minute left, the session ends soon.";
    const std::string end = "Time is up.";
    for (bool transfer : {false, true}) {
        SCOPED_TRACE(transfer ? "during a transfer" : "in the tree");
        fs::remove(work / "child.pid");
        fs::remove(work / "grandchild.pid");
        Door door;
        std::vector<std::string> options = {"--download-command", (root / "slow.sh").string()};
        if (transfer)
            options.insert(options.end(), {"--time-left", "2"});
        door.start(Transport::door32_socket, root, args(options),
                   {transfer ? "VAROK_TEST_MINUTE_MS=1500" : "VAROK_TEST_MINUTE_MS=400"}, transfer ? 60 : 2);
        ASSERT_TRUE(door.wait_for(HELP_TREE));
        if (transfer) {
            ASSERT_TRUE(start_transfer(door));
        }
        ASSERT_TRUE(door.wait_for(end));
        int status = 0;
        std::chrono::microseconds cpu{};
        ASSERT_TRUE(door.wait_exit(30s, status, cpu));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        size_t warned = door.seen.find(warning);
        if (!transfer) {
            ASSERT_NE(warned, std::string::npos);
            EXPECT_LT(warned, door.seen.find(end));
        } else {
            for (const char* file : {"child.pid", "grandchild.pid"}) {
                pid_t pid = pid_from(file);
                EXPECT_TRUE(wait_until([&] { return process_gone(pid); }, 5s)) << file << " " << pid;
            }
        }
        // The log, on standard error here, says why the session and the
        // transfer ended.
        std::string log = read_text(root / "stderr.txt");
        EXPECT_NE(log.find(" end reason=time-up\n"), std::string::npos) << log;
        if (transfer) {
            EXPECT_NE(log.find(" file result=cancelled bytes=30 dos=\"C:\\README.TXT\" path=\"" +
                               tree.string() + "/README.TXT\" reason=\"the session ended\"\n"),
                      std::string::npos)
                << log;
        }
    }
}

// A relayed door whose caller's side negotiates telnet (a socket door set
// up without --telnet) tells the sysop in the log.
TEST_F(DoorProcess, TelnetNegotiationWithoutTelnetIsLogged)
{
    Door door;
    door.start(Transport::stdio_pipes, root, args());
    door.send("\xff\xfd\x01\xff\xfb\x03");
    ASSERT_TRUE(door.wait_for(HELP_TREE));
    door.send("\x1b");
    int status = 0;
    std::chrono::microseconds cpu{};
    ASSERT_TRUE(door.wait_exit(30s, status, cpu));
    std::string log = read_text(root / "stderr.txt");
    EXPECT_NE(log.find(" warning message=\"the caller's connection sends telnet negotiation, but --telnet is "
                       "not given: add --telnet\"\n"),
              std::string::npos)
        << log;
}

// A caller who presses no key is warned a minute before the idle timeout
// and let go at it; a key starts the count again, warning and all.
TEST_F(DoorProcess, ACallerWithoutAKeyIsLetGoAfterTheIdleTimeout)
{
#if !defined(VAROK_TEST_HOOKS)
    GTEST_SKIP() << "needs a build with VAROK_TEST_HOOKS";
#endif
    const std::string warning = "No key for a while: the session ends in a minute unless you press one.";
    Door door;
    door.start(Transport::stdio_pipes, root, args({"--idle", "2"}), {"VAROK_TEST_MINUTE_MS=500"});
    ASSERT_TRUE(door.wait_for(warning));
    door.send("\t");
    ASSERT_TRUE(door.wait_for("[V]iew"));
    int status = 0;
    std::chrono::microseconds cpu{};
    ASSERT_TRUE(door.wait_exit(30s, status, cpu));
    size_t first = door.seen.find(warning);
    EXPECT_NE(door.seen.find(warning, first + 1), std::string::npos);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string log = read_text(root / "stderr.txt");
    EXPECT_NE(log.find(" end reason=idle\n"), std::string::npos) << log;
}

// The drop file's security level (100 here) decides what --see-level
// shows: a folder of a higher level is not in the tree; one of his level
// is; a folder that is no folder beneath a drive stops the start.
TEST_F(DoorProcess, TheCallersLevelDecidesWhichFoldersHeSees)
{
    const std::string docs = (tree / "DOCS").string();
    for (const char* level : {"101", "100"}) {
        SCOPED_TRACE(level);
        Door door;
        door.start(Transport::door32_socket, root, args({"--see-level", std::string(level) + ":" + docs}));
        ASSERT_TRUE(door.wait_for(HELP_TREE));
        ASSERT_TRUE(door.wait_for("README.TXT"));
        door.send("\x1b");
        int status = 0;
        std::chrono::microseconds cpu{};
        ASSERT_TRUE(door.wait_exit(30s, status, cpu));
        EXPECT_EQ(door.seen.find("DOCS") != std::string::npos, std::string(level) == "100");
    }
    Door door;
    door.start(Transport::stdio_pipes, root, args({"--download-level", "5:" + root.string()}));
    ASSERT_TRUE(door.wait_for("Please tell the sysop."));
    door.send(" ");
    int status = 0;
    std::chrono::microseconds cpu{};
    ASSERT_TRUE(door.wait_exit(30s, status, cpu));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_NE(
        read_text(root / "stderr.txt")
            .find("--download-level 5:" + root.string() + ": expected a folder beneath a drive's folder"),
        std::string::npos);
}

// Two nodes given one work folder would share TAGLIST.TXT and VIEW.PTR:
// the second session is refused while the first runs.
TEST_F(DoorProcess, AWorkFolderServesOneSessionAtATime)
{
    Door first;
    first.start(Transport::door32_socket, root, args());
    ASSERT_TRUE(first.wait_for(HELP_TREE));
    Door second;
    fs::create_directories(root / "second");
    second.start(Transport::stdio_pipes, root / "second", args());
    ASSERT_TRUE(second.wait_for("Please tell the sysop."));
    second.send(" ");
    int status = 0;
    std::chrono::microseconds cpu{};
    ASSERT_TRUE(second.wait_exit(30s, status, cpu));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_NE(read_text(root / "second/stderr.txt").find("another session is using it"), std::string::npos);
    first.send("\x1b");
    ASSERT_TRUE(first.wait_exit(30s, status, cpu));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A caller who sends keys but never reads: the session ends at the end of
// his time, or after the stall limit when no time is set, on each kind of
// connection and also while a download command floods a telnet caller; the
// download command goes with it.
TEST_F(DoorProcess, ACallerWhoStopsReadingIsLetGo)
{
#if !defined(VAROK_TEST_HOOKS)
    GTEST_SKIP() << "needs a build with VAROK_TEST_HOOKS";
#endif
    // A download command runs in a private folder of its own; the pid goes
    // to the work folder, where the test looks.
    write_text(root / "flood.sh",
               "#!/bin/sh\ncd '" + work.string() + "'\necho $$ > child.pid\nexec yes flood\n");
    fs::permissions(root / "flood.sh", fs::perms::owner_all);
    struct Case {
        Transport transport;
        std::vector<std::string> options;
        std::string env;
        bool transfer;
        std::chrono::milliseconds limit;  // when it should end, from the start or the transfer
        const char* name;
    } cases[] = {
        {Transport::stdio_pipes,
         {"--time-left", "2"},
         "VAROK_TEST_MINUTE_MS=1000",
         false,
         2000ms,
         "time, pipes"},
        {Transport::door32_socket,
         {"--time-left", "2"},
         "VAROK_TEST_MINUTE_MS=1000",
         false,
         2000ms,
         "time, socket"},
        {Transport::door32_socket, {}, "VAROK_TEST_STALL_MS=1000", false, 1000ms, "stall, socket"},
        {Transport::telnet_pipes, {}, "VAROK_TEST_STALL_MS=1000", false, 1000ms, "stall, telnet"},
        {Transport::telnet_pipes,
         {"--download-command", (root / "flood.sh").string()},
         "VAROK_TEST_STALL_MS=1000",
         true,
         1000ms,
         "stall, telnet transfer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(work / "child.pid");
        Door door;
        door.reads = c.transfer;  // a transfer is started first, then nothing is read
        auto start = Clock::now();
        door.start(c.transport, root, args(c.options), {c.env});
        if (c.transfer) {
            ASSERT_TRUE(door.wait_for(HELP_TREE));
            door.send("\t");
            ASSERT_TRUE(door.wait_for("[V]iew"));
            door.reads = false;
            door.send("TD");
            ASSERT_TRUE(wait_until([&] { return pid_from("child.pid") > 0; }, 30s));
            start = Clock::now();
        }
        for (int i = 0; i < 5; ++i)
            door.send("\t");
        int status = 0;
        std::chrono::microseconds cpu{};
        ASSERT_TRUE(door.wait_exit(30s, status, cpu));
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        EXPECT_GE(took, c.limit - 100ms);
        EXPECT_LT(took, c.limit + 2000ms);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_LT(cpu, 500ms) << "CPU while stalled";
        if (c.transfer) {
            pid_t pid = pid_from("child.pid");
            EXPECT_TRUE(wait_until([&] { return process_gone(pid); }, 5s)) << pid;
        }
    }
}

// The viewer's long loops read no key: a hang-up during the index build of
// a file of 2 GiB (sparse, so it costs no disk) and during a search through
// 32 million lines ends Varok within a second all the same, the loop
// stopping where it was (the build writes no record of the file's one line,
// which only its end would give).
TEST_F(DoorProcess, HangUpEndsTheSessionInsideTheViewersLongLoops)
{
    {
        std::ofstream(tree / "BIG.TXT").close();
        fs::resize_file(tree / "BIG.TXT", INT32_MAX);
        std::ofstream lines(tree / "LINES.TXT", std::ios::binary);
        lines << std::string((32 << 20) - 1, '\r');
    }
    for (bool search : {false, true}) {
        SCOPED_TRACE(search ? "search" : "index build");
        write_text(work / "VIEW.PTR", "an old index");
        Door door;
        door.start(Transport::door32_socket, root, args());
        ASSERT_TRUE(door.wait_for(HELP_TREE));
        door.send("\t");
        ASSERT_TRUE(door.wait_for("[V]iew"));
        if (search) {
            door.send("2V");  // LINES.TXT, after BIG.TXT
            ASSERT_TRUE(door.wait_for("[F]ind", 60s));
            door.send("F");
            ASSERT_TRUE(door.wait_for("Enter search string :"));
            door.send("NOWHERE\r");
            std::this_thread::sleep_for(50ms);
        } else {
            door.send("V");
            // The build has begun once VIEW.PTR is made anew.
            ASSERT_TRUE(wait_until([&] { return fs::file_size(work / "VIEW.PTR") == 0; }, 30s));
        }
        auto cpu_before = std::chrono::milliseconds(cpu_ticks(door.pid) * 1000 / sysconf(_SC_CLK_TCK));
        auto start = Clock::now();
        door.hang_up();
        int status = 0;
        std::chrono::microseconds cpu{};
        ASSERT_TRUE(door.wait_exit(30s, status, cpu));
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        std::printf("gone %lld ms after the hang-up\n", static_cast<long long>(took.count()));
        EXPECT_LT(took, HANG_UP_LIMIT) << took.count();
        EXPECT_LT(cpu - cpu_before, 200ms) << "CPU after the hang-up";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        if (!search) {
            EXPECT_EQ(fs::file_size(work / "VIEW.PTR"), 0u);
        }
    }
}

// With --view-index-limit 800 a file of 1,000 lines has only its first 100
// indexed; the caller is told so on row 25, and the pager's last line is
// the 100th.
TEST_F(DoorProcess, AViewIndexPastItsBoundShowsTheFirstLines)
{
    std::string text;
    for (int k = 0; k < 1000; ++k) {
        char line[16];
        std::snprintf(line, sizeof line, "L%04d\r\n", k);
        text += line;
    }
    write_text(tree / "A.TXT", text);
    Door door;
    door.start(Transport::door32_socket, root, args({"--view-index-limit", "800"}));
    ASSERT_TRUE(door.wait_for(HELP_TREE));
    door.send("\t");
    ASSERT_TRUE(door.wait_for("[V]iew"));
    door.send("V");
    ASSERT_TRUE(door.wait_for("Only the first 100 lines of this file can be shown."));
    ASSERT_TRUE(door.wait_for("[F]ind"));
    door.send("1");
    EXPECT_TRUE(door.wait_for("L0099"));
    EXPECT_EQ(fs::file_size(work / "VIEW.PTR"), 800u);
    door.send("\x1b");
    EXPECT_TRUE(door.wait_for("[V]iew"));
    EXPECT_EQ(door.seen.find("L0100"), std::string::npos);
}

// SIGINT ends a door session as SIGTERM does, also while sz waits for the
// caller's receiver: sz goes with it, and the signal is passed on.
TEST_F(DoorProcess, AnInterruptEndsADoorTransferAndItsSz)
{
    Door door;
    door.start(Transport::door32_socket, root, args());
    ASSERT_TRUE(door.wait_for(HELP_TREE));
    door.send("\t");
    ASSERT_TRUE(door.wait_for("[V]iew"));
    door.send("TD");
    std::vector<pid_t> sz;
    ASSERT_TRUE(wait_until([&] { return !(sz = children_named(door.pid, "sz")).empty(); }, 30s));
    expect_ended_by(door, SIGINT);
    EXPECT_TRUE(wait_until([&] { return process_gone(sz.front()); }, 5s)) << sz.front();
}
