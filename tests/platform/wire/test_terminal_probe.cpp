// The terminal probe: scripted terminals in virtual time, each answering in
// its own way while the caller types, and real terminal emulators (libvterm
// in UTF-8 and in an 8-bit code page) answering the real question over a
// socket, with nothing of the question left on their screens.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vterm.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "platform/wire/connection.h"
#include "platform/wire/terminal_probe.h"

namespace {

using std::chrono::milliseconds;

// What a scripted terminal sends, at a time after the question.
struct Send {
    int at_ms;
    std::string bytes;
};

struct Result {
    ProbeOutcome outcome = ProbeOutcome::pending;
    Charset charset = Charset::cp437;
    int decided_at_ms = -1;
    std::string keys;
};

// Plays a script against the probe in steps of a millisecond, as the host
// would see it, for two seconds, then lets every wait run out.
Result play(const std::vector<Send>& script, Charset fallback, KeyTranslator t)
{
    TerminalProbe p;
    p.fallback = fallback;
    Result r;
    for (int ms = 0; ms <= 2000; ++ms) {
        for (const Send& s : script)
            if (s.at_ms == ms)
                probe_feed(p, t, s.bytes, milliseconds(ms), r.keys);
        probe_elapsed(p, t, milliseconds(ms), r.keys);
        if (probe_done(p) && r.decided_at_ms < 0)
            r.decided_at_ms = ms;
    }
    translate_key_timeout(t, r.keys);
    r.outcome = p.outcome;
    r.charset = p.charset;
    return r;
}

TEST(TerminalProbe, ScriptedTerminalsChooseRightInTimeAndLoseNoKey)
{
    const int WAIT = static_cast<int>(PROBE_WAIT.count());
    struct Case {
        const char* name;
        Charset fallback;
        std::vector<Send> script;
        ProbeOutcome outcome;
        Charset charset;
        int decided_at_ms;
        std::string keys;
    } cases[] = {
        {"UTF-8", Charset::cp437, {{30, "\x1b[1;2R"}}, ProbeOutcome::utf8, Charset::utf8, 30, ""},
        {"CP437", Charset::utf8, {{30, "\x1b[1;4R"}}, ProbeOutcome::cp437, Charset::cp437, 30, ""},
        {"silent, door", Charset::cp437, {}, ProbeOutcome::no_answer, Charset::cp437, WAIT, ""},
        {"silent, UTF-8 locale", Charset::utf8, {}, ProbeOutcome::no_answer, Charset::utf8, WAIT, ""},
        {"another column", Charset::cp437, {{30, "\x1b[1;3R"}}, ProbeOutcome::other, Charset::cp437, 30, ""},
        // Something else than a report (here a device attributes answer)
        // is no key either; the wait runs its course.
        {"garbage", Charset::cp437, {{30, "\x1b[?1;2c"}}, ProbeOutcome::no_answer, Charset::cp437, WAIT, ""},
        {"answer split in transit",
         Charset::utf8,
         {{40, "\x1b[1"}, {60, ";4R"}},
         ProbeOutcome::cp437,
         Charset::cp437,
         60,
         ""},
        // Keys typed before the answer, a lone ESC among them that waits its
        // own short while, and a key in the same read as the answer.
        {"keys, then the answer",
         Charset::cp437,
         {{100, "ab"}, {200, "\x1b[B"}, {250, "\x1b"}, {500, "c"}, {700, "\x1b[1;2Rd"}, {900, "\x1b[6~"}},
         ProbeOutcome::utf8,
         Charset::utf8,
         700,
         "ab2\x1b"
         "cd3"},
        // The answer after the wait: the fallback, and the answer dropped.
        {"keys, then a late answer",
         Charset::cp437,
         {{200, "x"}, {1500, "\x1b[1;2R"}, {1600, "y"}},
         ProbeOutcome::no_answer,
         Charset::cp437,
         WAIT,
         "xy"},
        {"an answer under way at the deadline",
         Charset::cp437,
         {{990, "\x1b[1;"}, {1010, "2R"}, {1020, "z"}},
         ProbeOutcome::no_answer,
         Charset::cp437,
         WAIT,
         "z"},
    };
    KeyTranslator translating;
    translating.enabled = true;
    const KeyTranslator as_typed;
    for (const Case& c : cases) {
        Result r = play(c.script, c.fallback, translating);
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        EXPECT_EQ(r.charset, c.charset) << c.name;
        EXPECT_EQ(r.decided_at_ms, c.decided_at_ms) << c.name;
        EXPECT_EQ(r.keys, c.keys) << c.name;
    }
    // Keys as typed (--classic with --charset auto): the answer alone goes.
    Result r = play({{100, "\x1b[A"}, {400, "\x1b[1;4R"}, {1500, "\x1b[1;4R"}, {1600, "q"}}, Charset::utf8,
                    as_typed);
    EXPECT_EQ(r.charset, Charset::cp437);
    EXPECT_EQ(r.decided_at_ms, 400);
    EXPECT_EQ(r.keys, "\x1b[Aq");
}

// A terminal emulator on the far end of a socket, answering whatever the
// host asks in a thread of its own.
class EmulatedTerminal {
public:
    EmulatedTerminal(bool utf8, std::string typed_first) : typed_(std::move(typed_first))
    {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        host_end_.reset(sv[0]);
        own_end_.reset(sv[1]);
        vt_ = vterm_new(25, 80);
        vterm_set_utf8(vt_, utf8 ? 1 : 0);
        vterm_output_set_callback(vt_, &EmulatedTerminal::on_output, this);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
        thread_ = std::thread([this] { run(); });
    }
    ~EmulatedTerminal()
    {
        stop();
        vterm_free(vt_);
    }

    int host_fd() const { return host_end_.get(); }

    // Row 1 up to column 4 as text (# for a character beyond ASCII), once
    // the host is done.
    std::string top_left()
    {
        stop();
        std::string text;
        for (int col = 0; col < 4; ++col) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen_, VTermPos{0, col}, &cell);
            text += cell.chars[0] == 0 ? ' ' : cell.chars[0] < 0x80 ? static_cast<char>(cell.chars[0]) : '#';
        }
        return text;
    }

private:
    void stop()
    {
        if (!thread_.joinable())
            return;
        stop_ = true;
        thread_.join();
    }

    static void on_output(const char* bytes, size_t len, void* self)
    {
        static_cast<EmulatedTerminal*>(self)->answers_.append(bytes, len);
    }

    // The keys typed before the question arrived go first, then the
    // terminal's answers as it produces them; once asked to stop, what the
    // host has written is still read.
    void run()
    {
        ssize_t ignored = write(own_end_.get(), typed_.data(), typed_.size());
        (void)ignored;
        while (true) {
            pollfd p = {own_end_.get(), POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) {
                if (stop_)
                    return;
                continue;
            }
            char buf[256];
            ssize_t n = read(own_end_.get(), buf, sizeof buf);
            if (n <= 0)
                return;
            vterm_input_write(vt_, buf, static_cast<size_t>(n));
            if (!answers_.empty()) {
                ignored = write(own_end_.get(), answers_.data(), answers_.size());
                answers_.clear();
            }
        }
    }

    std::string typed_;
    UniqueFd host_end_;
    UniqueFd own_end_;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    std::string answers_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Every key the queue holds, in order.
std::string taken(InputQueue& keys)
{
    std::string text;
    while (!input_empty(keys))
        text += input_take(keys);
    return text;
}

TEST(TerminalProbe, RealTerminalsAnswerAndKeepNoTrace)
{
    struct Case {
        bool utf8;
        Charset charset;
    } cases[] = {{true, Charset::utf8}, {false, Charset::cp437}};
    for (const Case& c : cases) {
        EmulatedTerminal terminal(c.utf8, "t\x1b[B");
        FdConnection connection(terminal.host_fd(), terminal.host_fd(), false);
        std::string error;
        ASSERT_TRUE(connection.start(error)) << error;
        KeyTranslator t;
        t.enabled = true;
        InputQueue keys;
        TerminalProbe p = probe_terminal(connection, c.utf8 ? Charset::cp437 : Charset::utf8, t, keys);
        EXPECT_EQ(p.charset, c.charset) << c.utf8;
        EXPECT_EQ(taken(keys), "t2") << c.utf8;
        EXPECT_EQ(terminal.top_left(), "    ") << c.utf8;
    }
}

// A caller who hangs up while the question waits ends the wait at once.
TEST(TerminalProbe, AHangUpEndsTheWait)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    UniqueFd host_end(sv[0]);
    std::thread caller([fd = sv[1]] {
        char buf[64];
        ssize_t ignored = read(fd, buf, sizeof buf);
        (void)ignored;
        close(fd);
    });
    FdConnection connection(host_end.get(), host_end.get(), false);
    std::string error;
    ASSERT_TRUE(connection.start(error)) << error;
    KeyTranslator t;
    InputQueue keys;
    auto start = std::chrono::steady_clock::now();
    TerminalProbe p = probe_terminal(connection, Charset::cp437, t, keys);
    caller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, PROBE_WAIT / 2);
    EXPECT_EQ(p.outcome, ProbeOutcome::no_answer);
    EXPECT_TRUE(connection.gone());
}

}  // namespace

namespace {

// A caller who floods the line while the question waits fills the key
// queue and no more: the probe stops reading, takes the fallback at once
// and leaves the rest of the flood in the socket.
TEST(TerminalProbe, AFloodFillsTheQueueAndEndsTheWait)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    UniqueFd host_end(sv[0]);
    UniqueFd caller_end(sv[1]);
    std::string flood(64 * 1024, 'x');
    fcntl(caller_end.get(), F_SETFL, O_NONBLOCK);
    ssize_t sent = write(caller_end.get(), flood.data(), flood.size());
    ASSERT_GT(sent, static_cast<ssize_t>(2 * InputQueue::SIZE));
    FdConnection connection(host_end.get(), host_end.get(), false);
    std::string error;
    ASSERT_TRUE(connection.start(error)) << error;
    KeyTranslator t;
    t.enabled = true;
    InputQueue keys;
    auto start = std::chrono::steady_clock::now();
    TerminalProbe p = probe_terminal(connection, Charset::utf8, t, keys);
    EXPECT_LT(std::chrono::steady_clock::now() - start, PROBE_WAIT / 2);
    EXPECT_EQ(p.outcome, ProbeOutcome::no_answer);
    EXPECT_EQ(p.charset, Charset::utf8);
    size_t held = keys.count;
    EXPECT_GT(held, InputQueue::SIZE / 2);
    EXPECT_EQ(taken(keys), std::string(held, 'x'));
}

}  // namespace
