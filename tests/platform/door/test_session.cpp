// The session's key input in virtual time: the real browser on the real
// host services, over a scripted connection whose waits move a virtual
// clock. Checked: ESC and a key just after it both act in translated mode,
// the literal rule holds under --classic, and the escape check lasts what
// five clock changes take, each poll's sleep ending on a tick.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "browse_helpers.h"
#include "door_process.h"
#include "file_helpers.h"
#include "platform/door/host_clock.h"
#include "platform/door/session.h"
#include "platform/files/dosfs.h"
#include "platform/sanitized.h"
#include "platform/wire/key_translate.h"
#include "scripted_connection.h"
#include "state.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class SessionKeys : public ::testing::Test {
protected:
    fs::path root;

    void SetUp() override
    {
        char name[] = "/tmp/varok-session-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
        fs::create_directories(root / "work");
        write_text(root / "tree/ALPHA/A.TXT", "one\r\ntwo\r\nthree\r\n");
        write_text(root / "tree/BETA/B.TXT", "b\r\n");
        write_text(root / "tree/ROOT.TXT", "root\r\n");
        write_text(root / "tree/SECOND.TXT", "second\r\n");
        std::string error;
        ASSERT_TRUE(dosfs_map_drive('C', (root / "tree").string(), error)) << error;
        ASSERT_TRUE(dosfs_map_drive('A', (root / "work").string(), error)) << error;
        ASSERT_EQ(chdir((root / "work").c_str()), 0);
    }

    void TearDown() override
    {
        dosfs_unmap_all();
        fs::remove_all(root);
    }

    // When each sleeping wait of the last run ended.
    std::vector<SteadyClock::time_point> sleeps;

    // Runs the browser on the script until it ends; started gets the
    // session's start. Returns what the session sent the caller.
    std::string run(const std::vector<Send>& script, bool classic, SteadyClock::time_point& started)
    {
        Options options;
        options.charset = Charset::cp437;
        options.classic = classic;
        options.arrow_keys = !classic;
        started = virtual_now;
        sleeps.clear();
        auto connection = std::make_unique<ScriptedConnection>(script, started, sleeps);
        std::string written;
        connection->written = &written;
        DownloadLog log;
        EXPECT_EQ(session_run(options, std::move(connection), {}, log, virtual_clock), 0);
        return written;
    }

    // How many sleeping waits ended after at, up to the end of the session.
    size_t sleeps_after(SteadyClock::time_point at) const
    {
        size_t n = 0;
        for (auto end : sleeps)
            n += end > at;
        return n;
    }
};

// Tab into the file pane, then ESC and Down 50 ms apart: the ESC, which
// did not stand alone, does nothing, and the Down moves in the file pane.
// A lone ESC then leaves the pane, and the last one ends the browser after
// its escape check: five clock changes, one sleeping poll for each and none
// after the fifth, within 300 ms.
TEST_F(SessionKeys, EscapeThenDownMovesAndALoneEscEndsOnTheFifthTick)
{
    // The last ESC at each place of a clock tick, 5 ms apart.
    long long shortest = 1000;
    long long longest = 0;
    for (int phase = 0; phase < CLOCK_TICK.count(); phase += 5) {
        SCOPED_TRACE(phase);
        SteadyClock::time_point started;
        const auto last_esc = 3000ms + std::chrono::milliseconds(phase);
        run({{500ms, "\t"}, {1000ms, "\x1b"}, {1050ms, "\x1b[B"}, {2000ms, "\x1b"}, {last_esc, "\x1b"}},
            false, started);
        EXPECT_EQ(selected_tree_index, 0);
        EXPECT_EQ(file_pane_active, 0);
        long long handed = (last_esc + LONE_ESC_WAIT).count();
        long long took = ms_since(started) - handed;
        EXPECT_GE(took, 4 * CLOCK_TICK.count()) << took;
        EXPECT_LE(took, 5 * CLOCK_TICK.count()) << took;
        EXPECT_LE(ms_since(started) - last_esc.count(), 300);
        shortest = std::min(shortest, ms_since(started) - last_esc.count());
        longest = std::max(longest, ms_since(started) - last_esc.count());
        // The check's last change falls on a tick: nothing sleeps past it.
        EXPECT_EQ(ms_since(started) % CLOCK_TICK.count(), 0);
        EXPECT_EQ(sleeps_after(started + std::chrono::milliseconds(handed)), 5u);
    }
    std::printf("lone ESC to the end: %lld to %lld ms (virtual)\n", shortest, longest);
}

// An ESC followed within its check by another key does nothing, and that
// key acts where the caller is, whether it came in the same read as the
// ESC or 50 or 150 ms later: ESC ESC leaves the file pane (and ends the
// browser from the tree, the second ESC standing alone), ESC T tags, ESC
// Down moves. A lone ESC ends the browser within 300 ms.
TEST_F(SessionKeys, AnEscFollowedByAKeyDoesNothingAndTheKeyActs)
{
    struct Case {
        const char* name;
        bool in_file_pane;
        const char* key;
        bool ends;                // the browser ends within moments
        uint8_t file_pane_after;  // file_pane_active at the end
        int tree_index;
        const char* markers;      // the file pane's first two tag markers
        const char* highlighted;  // the file pane's highlighted row
    } cases[] = {
        {"tree: ESC ESC", false, "\x1b", true, 0, 0, "  ", "1"},
        {"tree: ESC T", false, "T", false, 0, 0, "**", ""},
        {"tree: ESC Down", false, "\x1b[B", false, 0, 1, "  ", ""},
        {"file pane: ESC ESC", true, "\x1b", false, 0, 0, "  ", ""},
        {"file pane: ESC T", true, "T", false, 1, 0, "* ", "2"},
        {"file pane: ESC Down", true, "\x1b[B", false, 1, 0, "  ", "2"},
    };
    for (const Case& c : cases) {
        for (auto after : {0ms, 50ms, 150ms}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(after.count()) + " ms");
            std::vector<Send> script;
            if (c.in_file_pane)
                script.push_back({500ms, "\t"});
            if (after == 0ms) {
                script.push_back({1000ms, std::string("\x1b") + c.key});
            } else {
                script.push_back({1000ms, "\x1b"});
                script.push_back({1000ms + after, c.key});
            }
            SteadyClock::time_point started;
            std::string screen = run(script, false, started);
            EXPECT_EQ(ms_since(started) < 2000, c.ends) << ms_since(started);
            EXPECT_EQ(file_pane_active, c.file_pane_after);
            EXPECT_EQ(selected_tree_index, c.tree_index);
            Oracle o;
            o.write_raw(screen);
            EXPECT_EQ(markers(o, 2), c.markers);
            if (!c.ends) {
                EXPECT_EQ(highlighted_rows(o, FILE_PANE_LEFT), c.highlighted);
            }
        }
    }
    SteadyClock::time_point started;
    run({{1000ms, "\x1b"}}, false, started);
    EXPECT_LE(ms_since(started) - 1000, 300);
}

// At the search prompt the Backspace key of most terminals (DEL) erases
// the last character, and a cursor key types nothing.
TEST_F(SessionKeys, AtTheSearchPromptDelErasesAndACursorKeyTypesNothing)
{
    SteadyClock::time_point started;
    run({{500ms, "2"},
         {700ms, "\t"},
         {900ms, "V"},
         {1500ms, "F"},
         {1700ms, "a"},
         {1800ms, "\x1b[B"},
         {1900ms, "b"},
         {2000ms, "\x7f"},
         {2100ms, "c"},
         {2200ms, "\r"}},
        false, started);
    EXPECT_STREQ(search_string, "AC");
}

// --classic: the escape check swallows what follows an ESC within its wait,
// as the module's rule says, so the Down is lost and the ESC does nothing;
// the next ESC leaves the pane and one more ends the browser.
TEST_F(SessionKeys, UnderClassicTheEscapeCheckSwallowsTheKeyAfterIt)
{
    SteadyClock::time_point started;
    run({{500ms, "\t"}, {1000ms, "\x1b"}, {1050ms, "\x1b[B"}, {2000ms, "\x1b"}, {3000ms, "\x1b"}}, true,
        started);
    EXPECT_EQ(selected_tree_index, 0);
    long long took = ms_since(started) - 3000;
    std::printf("--classic: escape check %lld ms (virtual)\n", took);
    EXPECT_GE(took, 4 * CLOCK_TICK.count()) << took;
    EXPECT_LE(took, 5 * CLOCK_TICK.count()) << took;
    EXPECT_EQ(sleeps_after(started + 3000ms), 5u);
}

// An idle browser costs no wakeup: after start-up the host sleeps until the
// time of day that the idle refresh waits for (two steps of 250 ms), and
// then until the caller types, however long that takes. The refresh came:
// the file pane shows the root's files. In the file pane the same holds
// after each key.
TEST_F(SessionKeys, AnIdleBrowserWakesOnlyForItsIdleRefresh)
{
    SteadyClock::time_point started;
    std::string written = run({{20s, "\t"}, {40s, "\x1b"}, {40500ms, "\x1b"}}, false, started);
    std::vector<long long> woke;
    for (auto end : sleeps) {
        if (end < started + 40s)
            woke.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(end - started).count());
    }
    EXPECT_EQ(woke, (std::vector<long long>{500, 20000, 20500})) << "after start-up and after the Tab";
    EXPECT_NE(written.find("ROOT.TXT"), std::string::npos);
}

}  // namespace

namespace {

constexpr bool SANITIZED = ADDRESS_SANITIZED;

// The resident memory of a process in KiB (VmRSS, or VmHWM for its peak).
long memory_kib(pid_t pid, const std::string& field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// A caller who floods the line from the first moment (while the start-up
// probe waits) and then hangs up: the door reads no further ahead than its
// key queue, so the hang-up ends it at once and its memory stays small.
TEST(SessionFlood, AFloodThenAHangUpEndsTheDoorAtOnce)
{
    for (size_t megabytes : {1, 10}) {
        char name[] = "/tmp/varok-flood-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        fs::path root = name;
        fs::create_directories(root / "work");
        write_text(root / "tree/README.TXT", "Read me.\r\n");
        Door door;
        door.start(Transport::door32_socket, root,
                   {"--work", (root / "work").string(), (root / "tree").string()});
        size_t sent = door.flood(std::string(megabytes << 20, 'x'), 1000ms);
        // The probe is over by now: the keys are the browser's.
        int status = 0;
        std::chrono::microseconds cpu{};
        ASSERT_FALSE(door.wait_exit(500ms, status, cpu));
        long peak = memory_kib(door.pid, "VmHWM");
        auto hung_up = SteadyClock::now();
        door.hang_up();
        ASSERT_TRUE(door.wait_exit(30s, status, cpu)) << megabytes;
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - hung_up);
        EXPECT_LT(took, 1000ms) << megabytes << " MB: " << took.count() << " ms";
        EXPECT_GT(peak, 0);
        // A sanitized door keeps what it frees in quarantine, so its
        // memory says nothing about what it holds.
        if (!SANITIZED) {
            EXPECT_LT(peak, 16 * 1024) << megabytes << " MB";
        }
        std::printf(
            "%zu MB offered, %zu KiB taken in 1 s; gone %lld ms after the hang-up; peak RSS %ld KiB\n",
            megabytes, sent >> 10, static_cast<long long>(took.count()), peak);
        fs::remove_all(root);
    }
}

}  // namespace

namespace {

// Milliseconds from a key sent until text arrives from the door, or -1.
long long latency_of(Door& door, const std::string& keys, const std::string& text)
{
    auto sent = SteadyClock::now();
    door.send(keys);
    if (!door.wait_for(text, 20s))
        return -1;
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - sent).count();
}

// Long work is not done in silence: what the browser draws before it goes
// reaches the caller while it still runs. V on a file of 2 GiB (its index
// takes seconds to build) shows its message at once, and so does a search
// of that file for text it does not hold (it reads 2 GiB).
TEST(SessionBusy, WorkInProgressIsShownWhileItRuns)
{
    char name[] = "/tmp/varok-busy-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    fs::path root = name;
    fs::create_directories(root / "work");
    fs::create_directories(root / "tree");
    // Two lines, the second one 2 GiB long, of which nearly all is a hole.
    std::ofstream(root / "tree/BIG.TXT", std::ios::binary) << "x\r";
    fs::resize_file(root / "tree/BIG.TXT", INT32_MAX);
    std::vector<std::string> args = {"--files-list", "none", "--work", (root / "work").string(),
                                     (root / "tree").string()};
    for (bool search : {false, true}) {
        Door door;
        door.start(Transport::door32_socket, root, args);
        ASSERT_TRUE(door.wait_for("[ESC]Exit"));
        door.send("\t");
        ASSERT_TRUE(door.wait_for("[V]iew"));
        long long took = 0;
        if (search) {
            door.send("V");
            ASSERT_TRUE(door.wait_for("[F]ind", 60s));
            door.send("F");
            ASSERT_TRUE(door.wait_for("Enter search string :"));
            took = latency_of(door, "NOWHERE\r", "Searching for:");
        } else {
            took = latency_of(door, "V", "Building viewer index file");
        }
        // The work itself takes seconds; its message comes within moments.
        EXPECT_GE(took, 0) << search;
        EXPECT_LT(took, 1000) << search;
        std::printf("%s: its message %lld ms after the key\n", search ? "search" : "index build", took);
        door.hang_up();
        int status = 0;
        std::chrono::microseconds cpu{};
        ASSERT_TRUE(door.wait_exit(30s, status, cpu));
    }
    fs::remove_all(root);
}

}  // namespace

namespace {

// A cursor key split in transit after its ESC (a relay, a slow link): the
// ESC has gone to the browser as a lone one when the rest arrives during
// its escape check. It neither leaves the pane nor ends the browser, and
// the key moves as if it had come whole.
TEST_F(SessionKeys, ACursorKeySplitAfterItsEscMovesAndTheEscDoesNotAct)
{
    struct Case {
        const char* name;
        std::vector<Send> script;
        int tree_index;
        uint8_t in_file_pane;
        long long ended_after;  // virtual ms since the start, at least
    } cases[] = {
        {"CSI 60 ms later", {{1000ms, "\x1b"}, {1060ms, "[B"}}, 1, 0, 10000},
        {"CSI in three reads", {{1000ms, "\x1b"}, {1040ms, "["}, {1100ms, "B"}}, 1, 0, 10000},
        {"SS3 200 ms later", {{1000ms, "\x1b"}, {1200ms, "OB"}}, 1, 0, 10000},
        {"a function key", {{1000ms, "\x1b"}, {1060ms, "[15~"}}, 0, 0, 10000},
        // After the check the ESC has acted; the key still moves.
        {"the rest after the check", {{500ms, "\t"}, {1000ms, "\x1b"}, {1400ms, "[B"}}, 1, 0, 10000},
        // ESC and a key that is no rest of a sequence: the ESC does
        // nothing, the key moves.
        {"ESC, then the digit 2", {{1000ms, "\x1b"}, {1060ms, "2"}}, 1, 0, 10000},
        // Last: the browser leaves the file pane as it was.
        {"in the file pane", {{500ms, "\t"}, {1000ms, "\x1b"}, {1060ms, "[B"}}, 0, 1, 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SteadyClock::time_point started;
        run(c.script, false, started);
        EXPECT_EQ(selected_tree_index, c.tree_index);
        EXPECT_EQ(file_pane_active, c.in_file_pane);
        long long ended = ms_since(started);
        EXPECT_GE(ended, c.ended_after);
        // Only the hang-up ten seconds after the last byte ends the others.
        if (c.ended_after < 10000) {
            EXPECT_LE(ended, 1300);
        }
    }
}

}  // namespace

namespace {

// A tree of the archive fixtures named, linked where the file system lets
// them be, in a fresh folder.
fs::path archive_tree(const std::vector<std::string>& files)
{
    char name[] = "/tmp/varok-archive-door-XXXXXX";
    EXPECT_NE(mkdtemp(name), nullptr);
    fs::path root = name;
    fs::create_directories(root / "work");
    fs::create_directories(root / "tree");
    for (const std::string& file : files) {
        std::error_code linked;
        fs::create_hard_link(archive_fixtures() / file, root / "tree" / file, linked);
        if (linked)
            fs::copy_file(archive_fixtures() / file, root / "tree" / file);
    }
    return root;
}

// V on each archive over telnet shows its listing, read within its bounds:
// the session's memory stays under 32 MiB for them all, the decoy end
// record, the directory too large to read and the bomb among them.
TEST(SessionArchives, VOnAnArchiveShowsWhatItHoldsOverTelnet)
{
    ASSERT_FALSE(archive_fixtures().empty());
    // In DOS-name order, as the file pane lists them.
    // What each shows, on its first page or found by the pager's search.
    struct Shown {
        const char* file;
        const char* says;
        bool search;
    } shown[] = {
        {"bigdir.zip", "directory is larger", true},
        {"bomb.zip", "16 members, 4,294,967,296 bytes.", true},
        {"decoy.zip", "0 members, 0 bytes.", false},
        {"diz.zip", "===== FILE_ID.DIZ =====", false},
        {"docs.tar.zst", "Format:  tar (zstd)", false},
        {"many.zip", "10,000 more not listed.", true},
        {"nested.zip", "INNER.ZIP (archive, not opened)", false},
        {"tools.7z", "Format:  7-Zip", false},
    };
    std::vector<std::string> files;
    for (const Shown& s : shown)
        files.push_back(s.file);
    fs::path root = archive_tree(files);
    Door door;
    door.start(Transport::telnet_pipes, root,
               {"--files-list", "none", "--work", (root / "work").string(), (root / "tree").string()});
    ASSERT_TRUE(door.wait_for("[ESC]Exit"));
    door.send("\t");
    ASSERT_TRUE(door.wait_for("[V]iew"));
    for (const Shown& s : shown) {
        door.seen.clear();
        door.send("V");
        EXPECT_TRUE(door.wait_for(std::string("Archive: ") + s.file, 20s)) << s.file;
        if (s.search) {
            door.send("F");
            ASSERT_TRUE(door.wait_for("Enter search string :")) << s.file;
            door.seen.clear();
            door.send(std::string(s.says) + "\r");
        }
        EXPECT_TRUE(door.wait_for(s.says, 10s)) << s.file;
        door.seen.clear();
        door.send("\x1b");
        ASSERT_TRUE(door.wait_for("[V]iew")) << s.file;
        door.send("2");
    }
    long peak = memory_kib(door.pid, "VmHWM");
    if (!SANITIZED) {
        EXPECT_LT(peak, 32 * 1024);
    }
    std::printf("V on %zu archives: peak RSS %ld KiB\n", files.size(), peak);
    door.hang_up();
    int status = 0;
    std::chrono::microseconds cpu{};
    EXPECT_TRUE(door.wait_exit(30s, status, cpu));
    fs::remove_all(root);
}

// A hang-up while V reads an archive that would take minutes ends the
// door within a second: the stop check is asked inside the read.
TEST(SessionArchives, AHangUpDuringTheReadEndsTheDoor)
{
    ASSERT_FALSE(archive_fixtures().empty());
    fs::path root = archive_tree({"slow.tar.gz"});
    Door door;
    door.start(Transport::door32_socket, root,
               {"--files-list", "none", "--work", (root / "work").string(), (root / "tree").string()});
    ASSERT_TRUE(door.wait_for("[ESC]Exit"));
    door.send("\t");
    ASSERT_TRUE(door.wait_for("[V]iew"));
    door.send("V");
    std::this_thread::sleep_for(300ms);
    long peak = memory_kib(door.pid, "VmHWM");
    auto hung_up = SteadyClock::now();
    door.hang_up();
    int status = 0;
    std::chrono::microseconds cpu{};
    ASSERT_TRUE(door.wait_exit(30s, status, cpu));
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - hung_up);
    EXPECT_LT(took, 1000ms) << took.count() << " ms";
    if (!SANITIZED) {
        EXPECT_LT(peak, 32 * 1024);
    }
    std::printf("gone %lld ms after the hang-up; peak RSS %ld KiB\n", static_cast<long long>(took.count()),
                peak);
    fs::remove_all(root);
}

}  // namespace
