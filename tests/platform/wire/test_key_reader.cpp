// The key reader alone, in virtual time, under a browser of the test's own
// that polls as the real one does: it takes keys one a poll, and on ESC
// runs the escape check, which reads the clock and drops every key it
// polls for five clock changes, the ESC acting only if none came. Checked:
// what the browser sees of ESC, split cursor keys and keys typed after an
// ESC, in translated mode and with translation off.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/wire/key_reader.h"
#include "scripted_connection.h"

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds TICK{55};
constexpr int ESCAPE_WAIT_TICKS = 5;

// The browser of this test: what it saw, in order. "ESC" is an ESC that
// acted, "esc" one its check swallowed; other keys are themselves.
struct Browser {
    KeyReader& reader;
    KeyPoll poll;
    std::vector<std::string> seen;
    std::vector<SteadyClock::time_point> esc_acted_at;

    uint32_t clock()
    {
        auto ticks = static_cast<uint32_t>((virtual_now - poll.tick_origin) / TICK);
        key_reader_saw_clock(reader, ticks);
        return ticks;
    }

    bool escape_check()
    {
        uint32_t reference = clock();
        int remaining = ESCAPE_WAIT_TICKS;
        bool other_input = false;
        while (remaining > 0) {
            if (clock() != reference) {
                --remaining;
                reference = clock();
            }
            int16_t key = key_reader_poll(reader, poll);
            if (key != 0 && key != 27)
                other_input = true;
        }
        return !other_input;
    }

    void run_until(SteadyClock::time_point end)
    {
        while (virtual_now < end) {
            int16_t key = key_reader_poll(reader, poll);
            if (key == 0)
                continue;
            if (key != 27) {
                seen.push_back(std::string(1, static_cast<char>(key)));
            } else if (escape_check()) {
                seen.push_back("ESC");
                esc_acted_at.push_back(virtual_now);
            } else {
                seen.push_back("esc");
            }
        }
    }
};

struct Case {
    const char* name;
    bool translate;
    std::vector<Send> script;
    std::vector<std::string> seen;
};

TEST(KeyReader, EscapeAndSplitSequencesReachTheBrowserAsMeant)
{
    const Case cases[] = {
        {"a lone ESC acts", true, {{100ms, "\x1b"}}, {"ESC"}},
        {"a whole cursor key", true, {{100ms, "\x1b[B"}}, {"2"}},
        {"ESC [ B in three reads", true, {{100ms, "\x1b"}, {110ms, "["}, {115ms, "B"}}, {"2"}},
        // Split past the lone-ESC wait: the ESC is taken back and its check
        // swallows it; the key follows once the check is over.
        {"CSI 60 ms after its ESC", true, {{100ms, "\x1b"}, {160ms, "[B"}}, {"esc", "2"}},
        {"SS3 200 ms after its ESC", true, {{100ms, "\x1b"}, {300ms, "OB"}}, {"esc", "2"}},
        {"a function key split", true, {{100ms, "\x1b"}, {160ms, "[15~"}}, {"esc"}},
        // After the check the ESC has acted; the sequence's key still comes.
        {"the rest after the check", true, {{100ms, "\x1b"}, {500ms, "[B"}}, {"ESC", "2"}},
        // A key within the check: the ESC does nothing, the key comes after.
        {"ESC, then a digit", true, {{100ms, "\x1b"}, {160ms, "2"}}, {"esc", "2"}},
        {"ESC, then a letter", true, {{100ms, "\x1b"}, {160ms, "t"}}, {"esc", "t"}},
        {"ESC and a letter in one read", true, {{100ms, "\x1bt"}}, {"esc", "t"}},
        {"ESC ESC in one read", true, {{100ms, "\x1b\x1b"}}, {"esc", "ESC"}},
        {"ESC, then ESC", true, {{100ms, "\x1b"}, {250ms, "\x1b"}}, {"esc", "ESC"}},
        {"ESC, then a cursor key", true, {{100ms, "\x1b"}, {250ms, "\x1b[B"}}, {"esc", "2"}},
        {"DEL is backspace", true, {{100ms, "a\x7f"}}, {"a", "\b"}},
        // Translation off: bytes as typed, the check swallows what follows.
        {"untranslated: ESC, then a digit", false, {{100ms, "\x1b"}, {160ms, "2"}}, {"esc"}},
        {"untranslated: a cursor key", false, {{100ms, "\x1b[B"}}, {"esc"}},
        {"untranslated: a lone ESC acts", false, {{100ms, "\x1b"}}, {"ESC"}},
        {"untranslated: DEL as typed", false, {{100ms, "\x7f"}}, {"\x7f"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SteadyClock::time_point> sleeps;
        const auto start = virtual_now;
        ScriptedConnection connection(c.script, start, sleeps);
        KeyReader reader;
        key_reader_start(reader, connection, virtual_clock, c.translate);
        Browser browser{reader, {start, TICK, nullptr}, {}, {}};
        browser.run_until(start + 2s);
        EXPECT_EQ(browser.seen, c.seen);
    }
}

// A lone ESC acts within 300 ms however it falls against the clock's
// ticks: the translator's short wait, then five clock changes.
TEST(KeyReader, ALoneEscActsWithin300msAtEveryPlaceOfATick)
{
    for (int phase = 0; phase < TICK.count(); phase += 5) {
        SCOPED_TRACE(phase);
        std::vector<SteadyClock::time_point> sleeps;
        const auto start = virtual_now;
        const auto at = 1000ms + std::chrono::milliseconds(phase);
        ScriptedConnection connection({{at, "\x1b"}}, start, sleeps);
        KeyReader reader;
        key_reader_start(reader, connection, virtual_clock, true);
        Browser browser{reader, {start, TICK, nullptr}, {}, {}};
        browser.run_until(start + 2s);
        ASSERT_EQ(browser.esc_acted_at.size(), 1u);
        auto took = browser.esc_acted_at[0] - (start + at);
        EXPECT_GE(took, LONE_ESC_WAIT + 4 * TICK);
        EXPECT_LE(took, 300ms);
    }
}

// At a prompt that types its keys, a cursor key types nothing; the keys
// typed as they are, digits included, still come.
TEST(KeyReader, CursorKeysTypeNothingAtATypingPrompt)
{
    std::vector<SteadyClock::time_point> sleeps;
    const auto start = virtual_now;
    ScriptedConnection connection({{100ms, "a\x1b[B2\x1bOA\x1b[6~b"}}, start, sleeps);
    KeyReader reader;
    key_reader_start(reader, connection, virtual_clock, true);
    KeyPoll poll{start, TICK, nullptr, true};
    std::string typed;
    while (virtual_now < start + 1s) {
        if (int16_t key = key_reader_poll(reader, poll))
            typed += static_cast<char>(key);
    }
    EXPECT_EQ(typed, "a2b");
}

}  // namespace

// After a transfer: a receiver's frames, however they fall into reads and
// however late they come within the watch, never reach the browser; the
// caller's own keys do, at once. Once the line has gone the watch's time
// without a frame, bytes pass as they come.
TEST(KeyReader, AfterATransferFramesAreDroppedAndKeysPassAtOnce)
{
    const std::string zrinit = "**\x18"
                               "B0100000023be50\r\x8a\x11";
    struct WatchCase {
        const char* name;
        std::vector<Send> script;
        std::vector<std::string> seen;
        std::vector<long long> seen_at;  // ms after the start
    } cases[] = {
        {"a key 0.1 s after", {{100ms, "2"}}, {"2"}, {100}},
        {"a header retried 3 s after, then a key",
         {{3000ms, zrinit.substr(0, 9)}, {3010ms, zrinit.substr(9)}, {3100ms, "T"}},
         {"T"},
         {3100}},
        {"a header and a key in one read", {{200ms, zrinit + "d"}}, {"d"}, {200}},
        {"the receiver's abort and OO",
         {{50ms, std::string(10, '\x18') + std::string(10, '\x08') + "OO"}},
         {},
         {}},
        {"a header 9 s after the last", {{8000ms, zrinit}, {17000ms, zrinit}}, {}, {}},
        // Past the watch, bytes are keys again.
        {"digits 11 s after",
         {{11000ms, "**\x18"
                    "B01"}},
         {"*", "*", "\x18", "B", "0", "1"},
         {}},
    };
    for (const WatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SteadyClock::time_point> sleeps;
        const auto start = virtual_now;
        ScriptedConnection connection(c.script, start, sleeps);
        KeyReader reader;
        key_reader_start(reader, connection, virtual_clock, true);
        key_reader_watch_frames(reader, 10s);
        KeyPoll poll{start, TICK, nullptr};
        std::vector<std::string> seen;
        std::vector<long long> seen_at;
        // The script's caller hangs up 10 s after its last byte.
        while (!connection.gone()) {
            int16_t key = key_reader_poll(reader, poll);
            if (key != 0) {
                seen.push_back(std::string(1, static_cast<char>(key)));
                seen_at.push_back(ms_since(start));
            }
        }
        EXPECT_EQ(seen, c.seen);
        if (!c.seen_at.empty()) {
            EXPECT_EQ(seen_at, c.seen_at);
        }
    }
}
