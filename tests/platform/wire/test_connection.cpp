// The connection on descriptors: reads with a time-out, the caller's going
// noticed on read and on write, a caller who takes nothing given up, the
// descriptors' flags and the terminal's mode for a child and put back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/wire/connection.h"
#include "platform/wire/terminal.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A pipe whose ends close with the test.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe()
    {
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
    }
    void close_end(int i)
    {
        close(fds[i]);
        fds[i] = -1;
    }
};

TEST(Connection, ReadsWhatArrivedAndNoticesTheEndOfInput)
{
    Pipe in;
    Pipe out;
    FdConnection c(in.fds[0], out.fds[1], false);
    std::string error;
    ASSERT_TRUE(c.start(error)) << error;

    uint8_t buf[16];
    EXPECT_EQ(c.read(buf, sizeof buf, 0), 0);
    EXPECT_EQ(c.read(buf, sizeof buf, 20), 0);
    ASSERT_EQ(write(in.fds[1], "ab", 2), 2);
    ASSERT_EQ(c.read(buf, sizeof buf, 1000), 2);
    EXPECT_EQ(std::memcmp(buf, "ab", 2), 0);

    // The last bytes before the end still come through, then the end.
    ASSERT_EQ(write(in.fds[1], "z", 1), 1);
    in.close_end(1);
    EXPECT_EQ(c.read(buf, sizeof buf, 1000), 1);
    EXPECT_FALSE(c.gone());
    EXPECT_EQ(c.read(buf, sizeof buf, 1000), -1);
    EXPECT_TRUE(c.gone());
    EXPECT_EQ(c.read(buf, sizeof buf, 1000), -1);
}

// Telnet's negotiation among the bytes read is noticed, split between two
// reads too; a doubled IAC (a 255 byte) before a 251 is none, nor is a
// lone 255.
TEST(Connection, TelnetNegotiationAmongTheBytesIsNoticed)
{
    const struct {
        std::vector<std::string> reads;
        bool seen;
    } cases[] = {
        {{"ab\xff\xfd\x01"}, true},     {{"ab\xff", "\xfb\x03"}, true}, {{"\xff\xff\xfb"}, false},
        {{"\xff", "a", "\xfe"}, false}, {{"plain keys"}, false},
    };
    for (const auto& c : cases) {
        Pipe in;
        Pipe out;
        FdConnection conn(in.fds[0], out.fds[1], false);
        for (const std::string& bytes : c.reads) {
            ASSERT_EQ(write(in.fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
            uint8_t buf[16];
            ASSERT_EQ(conn.read(buf, sizeof buf, 1000), long(bytes.size()));
        }
        EXPECT_EQ(conn.telnet_seen(), c.seen) << c.reads.front();
    }
}

TEST(Connection, WritesEverythingAndNoticesAClosedPeer)
{
    signal(SIGPIPE, SIG_IGN);
    Pipe in;
    Pipe out;
    FdConnection c(in.fds[0], out.fds[1], false);
    std::string big(200000, 'x');  // more than a pipe holds at once
    std::string got;
    // A reader that drains the pipe while the write is under way.
    pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        close(out.fds[1]);
        char buf[65536];
        size_t total = 0;
        ssize_t n;
        while ((n = read(out.fds[0], buf, sizeof buf)) > 0)
            total += static_cast<size_t>(n);
        _exit(total == 200000 ? 0 : 1);
    }
    EXPECT_TRUE(c.write_all(big));
    out.close_end(1);
    int status = 0;
    waitpid(reader, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    Pipe closed;
    closed.close_end(0);
    FdConnection d(in.fds[0], closed.fds[1], false);
    EXPECT_FALSE(d.write_all("hello"));
    EXPECT_TRUE(d.gone());
}

// A caller who takes nothing is given up after the stall limit, or at the
// write deadline when that comes first; the stall limit counts from the last
// byte taken, so a slow reader is served to the end; and past the deadline a
// caller who still takes bytes gets them.
TEST(Connection, ACallerWhoTakesNothingIsGivenUp)
{
#if !defined(VAROK_TEST_HOOKS)
    GTEST_SKIP() << "needs a build with VAROK_TEST_HOOKS";
#endif
    signal(SIGPIPE, SIG_IGN);
    struct Case {
        const char* stall_ms;                // VAROK_TEST_STALL_MS, or null for the real limit
        std::chrono::milliseconds deadline;  // from now; 0 for none
        bool slow_reader;
        std::chrono::milliseconds took_at_least;
        bool ok;
    } cases[] = {
        {"300", 0ms, false, 300ms, false},
        {nullptr, 300ms, false, 300ms, false},
        {"300", 0ms, true, 600ms, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stall_ms ? c.stall_ms : "deadline");
        if (c.stall_ms)
            setenv("VAROK_TEST_STALL_MS", c.stall_ms, 1);
        Pipe in;
        Pipe out;
        FdConnection conn(in.fds[0], out.fds[1], false);
        unsetenv("VAROK_TEST_STALL_MS");
        std::string error;
        ASSERT_TRUE(conn.start(error)) << error;
        auto start = Clock::now();
        if (c.deadline > 0ms)
            conn.set_write_deadline(start + c.deadline);
        // Four pipefuls; the slow reader takes one every 200 ms.
        std::string big(4 * 65536, 'x');
        pid_t reader = -1;
        if (c.slow_reader) {
            reader = fork();
            ASSERT_GE(reader, 0);
            if (reader == 0) {
                static char buf[65536];
                ssize_t n = 1;
                while (n > 0) {
                    usleep(200000);
                    n = read(out.fds[0], buf, sizeof buf);
                }
                _exit(0);
            }
        }
        EXPECT_EQ(conn.write_all(big), c.ok);
        auto took = Clock::now() - start;
        EXPECT_EQ(conn.gone(), !c.ok);
        EXPECT_GE(took, c.took_at_least);
        EXPECT_LT(took, 20s);
        if (reader > 0) {
            out.close_end(1);
            kill(reader, SIGKILL);
            waitpid(reader, nullptr, 0);
        }
    }

    Pipe in;
    Pipe out;
    FdConnection conn(in.fds[0], out.fds[1], false);
    std::string error;
    ASSERT_TRUE(conn.start(error)) << error;
    conn.set_write_deadline(Clock::now() - 1s);
    EXPECT_TRUE(conn.write_all("Time is up."));
    char buf[16];
    EXPECT_EQ(read(out.fds[0], buf, sizeof buf), 11);
}

// The output blocks only while a child has it; the descriptors' own flags
// come back at the end. A terminal's child gets the terminal's own mode with
// its suspend key off, and the mode comes back whole, also when the
// connection goes while the child still has the terminal.
TEST(Connection, AChildGetsBlockingDescriptorsAndNoSuspendKey)
{
    auto nonblocking = [](int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; };
    Pipe in;
    Pipe out;
    {
        FdConnection c(in.fds[0], out.fds[1], false);
        std::string error;
        ASSERT_TRUE(c.start(error)) << error;
        EXPECT_TRUE(nonblocking(out.fds[1]));
        c.hand_over();
        EXPECT_FALSE(nonblocking(out.fds[1]));
        c.take_back();
        EXPECT_TRUE(nonblocking(out.fds[1]));
    }
    EXPECT_FALSE(nonblocking(out.fds[1]));

    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_NE(before.c_cc[VSUSP], _POSIX_VDISABLE);
    for (bool take_back : {true, false}) {
        SCOPED_TRACE(take_back ? "taken back" : "gone with the child");
        {
            FdConnection c(slave, slave, false);
            std::string error;
            ASSERT_TRUE(c.start(error)) << error;
            c.hand_over();
            termios child{};
            tcgetattr(slave, &child);
            EXPECT_FALSE(nonblocking(slave));
            EXPECT_EQ(child.c_cc[VSUSP], _POSIX_VDISABLE);
            termios expected = before;
            expected.c_cc[VSUSP] = _POSIX_VDISABLE;
#ifdef VDSUSP
            expected.c_cc[VDSUSP] = _POSIX_VDISABLE;
#endif
            EXPECT_EQ(std::memcmp(&child, &expected, sizeof child), 0);  // cooked, as it was
            if (take_back) {
                c.take_back();
                termios raw{};
                tcgetattr(slave, &raw);
                EXPECT_FALSE(raw.c_lflag & ICANON);
                EXPECT_TRUE(nonblocking(slave));
            }
        }
        termios after{};
        tcgetattr(slave, &after);
        EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
        EXPECT_FALSE(nonblocking(slave));
    }
    close(slave);
    close(master);
}

// While a child has the stream the host only watches it: the bytes stay for
// the child, a ready extra descriptor is reported, and the caller's going
// is seen on a pipe (the writer closed) and on a socket (the peer shut its
// sending side).
TEST(Connection, RelayWatchesWithoutReading)
{
    for (bool socket : {false, true}) {
        int in[2];
        if (socket)
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, in), 0);
        else
            ASSERT_EQ(pipe(in), 0);
        Pipe out;
        Pipe extra;
        FdConnection c(in[0], socket ? in[0] : out.fds[1], false);
        ASSERT_EQ(write(in[1], "abc", 3), 3);
        EXPECT_EQ(c.relay(nullptr, 0, 20), 0);
        pollfd wanted = {extra.fds[0], POLLIN, 0};
        ASSERT_EQ(write(extra.fds[1], "x", 1), 1);
        EXPECT_EQ(c.relay(&wanted, 1, 1000), 1);
        EXPECT_TRUE(wanted.revents & POLLIN);
        char buf[8];
        EXPECT_EQ(read(in[0], buf, sizeof buf), 3);  // the bytes were left alone

        if (socket)
            shutdown(in[1], SHUT_WR);
        else
            close(in[1]);
        EXPECT_EQ(c.relay(nullptr, 0, 5000), -1) << socket;
        EXPECT_TRUE(c.gone());
        close(in[0]);
        if (socket)
            close(in[1]);
    }
}

TEST(Connection, OnlyAnOpenStreamSocketIsASocketConnection)
{
    int stream[2];
    int datagram[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, stream), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, datagram), 0);
    Pipe pipe_fds;
    EXPECT_TRUE(is_stream_socket(stream[0]));
    EXPECT_FALSE(is_stream_socket(datagram[0]));
    EXPECT_FALSE(is_stream_socket(pipe_fds.fds[0]));
    EXPECT_FALSE(is_stream_socket(-1));
    int closed = stream[1];
    close(closed);
    EXPECT_FALSE(is_stream_socket(closed));
    close(stream[0]);
    close(datagram[0]);
    close(datagram[1]);
}

// A door on a TCP socket notices a caller who vanished without a word.
TEST(Connection, ADoorsTcpSocketKeepsAlive)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    int caller = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int door = accept(listener, nullptr, nullptr);
    ASSERT_GE(door, 0);

    auto connection = open_door_descriptors(door);
    EXPECT_EQ(connection->input_fd(), door);
    int on = 0;
    int idle = 0;
    unsigned user_timeout = 0;
    socklen_t size = sizeof on;
    getsockopt(door, SOL_SOCKET, SO_KEEPALIVE, &on, &size);
    size = sizeof idle;
    getsockopt(door, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size);
    size = sizeof user_timeout;
    getsockopt(door, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, &size);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(idle, 60);
    EXPECT_EQ(user_timeout, 60000u);  // also while our data waits unacknowledged
    for (int fd : {door, caller, listener})
        close(fd);
}

TEST(RawTerminal, RawWhileHeldAndRestoredAfterwards)
{
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ECHO);
    {
        RawTerminal raw(slave, true);
        ASSERT_TRUE(raw.enter());
        termios now{};
        tcgetattr(slave, &now);
        EXPECT_FALSE(now.c_lflag & (ECHO | ICANON));
        EXPECT_FALSE(now.c_iflag & (ICRNL | IXON));
        EXPECT_FALSE(now.c_oflag & OPOST);
        EXPECT_TRUE(now.c_lflag & ISIG);  // Ctrl-C still interrupts locally
        EXPECT_EQ(now.c_cc[VSUSP], _POSIX_VDISABLE);
        raw.leave();
        tcgetattr(slave, &now);
        EXPECT_EQ(std::memcmp(&now, &before, sizeof now), 0);
        ASSERT_TRUE(raw.enter());
    }
    termios after{};
    tcgetattr(slave, &after);
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);

    winsize ws{};
    ws.ws_col = 79;
    ws.ws_row = 24;
    ioctl(slave, TIOCSWINSZ, &ws);
    int cols = 0;
    int rows = 0;
    EXPECT_TRUE(terminal_size(slave, cols, rows));
    EXPECT_EQ(cols, 79);
    EXPECT_EQ(rows, 24);
    close(slave);
    close(master);
}

}  // namespace
