// The key reader: queued keys before typed ones, the idle refresh once per
// pause in typing, the lone-ESC check, and the queue's ring of 128 slots.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/test_host.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "tree/tags.h"

namespace {

class KeyReaderTest : public HostTest {
protected:
    void TearDown() override
    {
        if (tag_store.bits != nullptr)
            release_tags();
        HostTest::TearDown();
    }

    // A module whose file pane can be refreshed: tags allocated, a tree of
    // one root with a file, and the tree pane's window current.
    void make_refreshable()
    {
        host.fs.add_file("C:\\A.TXT", "a");
        current_drive = 2;
        copy_name(tree_table[0].name, "C:\\");
        last_tree_index = 0;
        selected_tree_index = 0;
        ASSERT_EQ(allocate_tags(), 0);
        clear_all_tags();
        set_window(2, 4, 39, 21);
        set_color(14, 1);
        goto_xy(1, 3);
        host.clear_log();
    }

    // How many times the file pane's directory has been listed.
    int listings() const
    {
        int n = 0;
        for (const auto& c : host.log)
            n += c.fn == HostFn::find_first && c.a == 0;
        return n;
    }

    bool window_is(const WindowState& w) const { return std::memcmp(&current_window, &w, sizeof w) == 0; }
};

TEST_F(KeyReaderTest, QueuedKeysComeBeforeTypedOnesWithoutAHostCall)
{
    host.pause(PAUSE_AFTER_ESCAPE_MS).type("x");
    push_key(KEY_ESC);
    push_key('D');
    EXPECT_EQ(read_key(), KEY_ESC);
    EXPECT_TRUE(host.log.empty());

    // The check polls only the terminal and leaves the queued letter alone.
    EXPECT_EQ(escape_check(), KEY_ESC);
    EXPECT_EQ(static_cast<size_t>(host.count(HostFn::clock) + host.count(HostFn::read_key)), host.log.size());
    host.clear_log();
    EXPECT_EQ(read_key(), 'D');
    EXPECT_TRUE(host.log.empty());
    EXPECT_EQ(read_key(), 'x');
}

TEST_F(KeyReaderTest, KeyWaitingAtTheTerminalIsTakenByTheFirstPoll)
{
    make_refreshable();
    host.type("k");
    EXPECT_EQ(read_key(), 'k');
    EXPECT_EQ(render(host.log), "time=0 x2 key('k')");
}

TEST_F(KeyReaderTest, PauseInTypingRefreshesTheFilePaneOnceAndKeepsTheWindow)
{
    make_refreshable();
    WindowState waiting = current_window;
    host.pause(time_units(10)).type("a");
    EXPECT_EQ(read_key(), 'a');
    EXPECT_EQ(listings(), 1);
    EXPECT_EQ(file_pane_stale, 0);
    EXPECT_TRUE(window_is(waiting));
    EXPECT_EQ(host.screen_diff(), "");

    // It ran as soon as the time value had grown by 2 since the wait began.
    auto calls = host.calls({HostFn::time_of_day, HostFn::find_first});
    size_t listed = 0;
    while (calls[listed].fn != HostFn::find_first)
        ++listed;
    ASSERT_GE(listed, 2u);
    EXPECT_EQ(calls[listed - 1].a, calls[0].a + 2);
    EXPECT_EQ(calls[listed - 2].a, calls[0].a + 1);

    struct Case {
        const char* what;
        int pause_ms;
        bool queued;
        uint8_t busy;
        int listings;
    } cases[] = {
        {"the next call after its own pause", time_units(10), false, 0, 1},
        {"a pause shorter than one time unit", time_units(1) - POLL_STEP_MS, false, 0, 0},
        {"a key in the queue", time_units(10), true, 0, 0},
        {"a read_key inside the refresh itself", time_units(10), false, 1, 0},
    };
    for (const auto& c : cases) {
        file_pane_stale = 1;  // as a tree row drawn meanwhile leaves it
        idle_refresh_busy = c.busy;
        host.clear_log();
        host.pause(c.pause_ms).type("b");
        if (c.queued)
            push_key('q');
        EXPECT_EQ(read_key(), c.queued ? 'q' : 'b') << c.what;
        EXPECT_EQ(listings(), c.listings) << c.what;
        EXPECT_TRUE(window_is(waiting)) << c.what;
        if (c.queued) {
            EXPECT_TRUE(host.log.empty()) << c.what;
            EXPECT_EQ(read_key(), 'b');
        }
        idle_refresh_busy = 0;
    }
    EXPECT_EQ(host.screen_diff(), "");
}

TEST_F(KeyReaderTest, EscapeCheckSwallowsWhatFollowsAndTellsALoneEsc)
{
    struct Case {
        const char* typed;  // right after the ESC, within the wait
        uint8_t result;
    } cases[] = {
        {"", KEY_ESC},      // ESC alone
        {"[A", 0},          // a cursor key's sequence
        {"\x1b", KEY_ESC},  // ESC ESC
        {"q", 0},           // ESC and a letter
    };
    for (const auto& c : cases) {
        host.clear_log();
        host.type(c.typed).pause(PAUSE_AFTER_ESCAPE_MS).type("!");
        push_key('D');  // the queue is not the check's business
        EXPECT_EQ(escape_check(), c.result) << c.typed;
        auto clocks = host.calls({HostFn::clock});
        EXPECT_EQ(clocks.back().a - clocks.front().a, ESCAPE_WAIT_TICKS) << c.typed;
        EXPECT_EQ(read_key(), 'D') << c.typed;
        EXPECT_EQ(read_key(), '!') << c.typed << ": what came during the wait is dropped";
        EXPECT_TRUE(host.script_done());
    }
}

TEST_F(KeyReaderTest, QueueHoldsAtMost127KeysAndA128thMakesItEmpty)
{
    for (int i = 0; i < 100; ++i)  // start the ring part-way round
        push_key('a');
    for (int i = 0; i < 100; ++i)
        read_key();
    std::string pushed;
    for (int i = 0; i < KEY_QUEUE_SIZE - 1; ++i) {
        pushed += static_cast<char>('A' + i % 26);
        push_key(static_cast<uint8_t>(pushed.back()));
    }
    std::string read;
    for (int i = 0; i < KEY_QUEUE_SIZE - 1; ++i)
        read += static_cast<char>(read_key());
    EXPECT_EQ(read, pushed);
    EXPECT_TRUE(host.log.empty());

    for (int i = 0; i < KEY_QUEUE_SIZE; ++i)
        push_key('q');
    host.type("t");
    EXPECT_EQ(read_key(), 't');
}

TEST_F(KeyReaderTest, ResetDropsPendingKeys)
{
    push_key('a');
    push_key('b');
    reset_key_queue();
    EXPECT_EQ(key_queue.read_index, 0);
    EXPECT_EQ(key_queue.write_index, 0);
    host.type("c");
    EXPECT_EQ(read_key(), 'c');
}

}  // namespace
