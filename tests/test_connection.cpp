// The connection on descriptors: reads with a time-out, the caller's going
// noticed on read and on write, and the terminal's mode put back.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/connection.h"
#include "platform/terminal.h"

namespace {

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
        if (socket) close(in[1]);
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
