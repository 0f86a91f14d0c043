// A door on a pseudo-terminal, as BBS packages relay their callers: a child
// program gets pipes and the terminal stays raw, so nothing the caller sends
// is echoed or rewritten and what the child writes just before it flushes
// its terminal and exits still reaches the BBS; a plain stream door is
// relayed the same way, counting the caller's Ctrl-X.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "platform/wire/terminal_door.h"

using namespace std::string_literals;

namespace {

// What the BBS's side of the terminal reads until it has been quiet for a
// while; a BBS reads in its own time, so this starts only after the child
// has gone.
std::string read_quiet(int fd, int quiet_ms = 500)
{
    std::string got;
    char buf[256];
    pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, quiet_ms) > 0) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

}  // namespace

TEST(TerminalDoor, AChildGetsPipesWhileTheTerminalStaysRaw)
{
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    UniqueFd bbs(master);
    auto inner = std::make_unique<FdConnection>(slave, slave, false);
    ASSERT_TRUE(inner->is_terminal());
    TerminalDoorConnection door(std::move(inner));
    std::string error;
    ASSERT_TRUE(door.start(error)) << error;

    ChildIo io = door.hand_over();
    ASSERT_GE(io.in_fd, 0);
    EXPECT_NE(io.in_fd, slave);
    EXPECT_NE(io.out_fd, slave);
    EXPECT_FALSE(isatty(io.in_fd));
    EXPECT_EQ(io.caller_fd, slave);

    // The child echoes a line as sz would pass bytes, writes its last frame,
    // flushes its "terminal" the way sz does at its end, and exits.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string line;
        char c;
        while (read(io.in_fd, &c, 1) == 1 && c != '\n')
            line += c;
        std::string out = "got:" + line + "\r\n\x18" + "OO";
        bool ok = write(io.out_fd, out.data(), out.size()) == static_cast<ssize_t>(out.size());
        tcflush(io.out_fd, TCIOFLUSH);
        _exit(ok ? 0 : 1);
    }
    std::string sent = "a\rb\x18\x7f\x03\n"s;
    ASSERT_EQ(write(bbs.get(), sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));

    UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < limit) {
        termios mode{};
        tcgetattr(slave, &mode);
        EXPECT_FALSE(mode.c_lflag & (ICANON | ECHO)) << "the terminal left raw mode for the child";
        pollfd extra = {pidfd.get(), POLLIN, 0};
        int ready = door.relay(&extra, 1, 1000);
        ASSERT_GE(ready, 0);
        ended = ready > 0;
    }
    int status = 0;
    waitpid(child, &status, 0);
    door.take_back();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Every byte as it was sent, both ways, and nothing echoed.
    EXPECT_EQ(read_quiet(bbs.get()), "got:a\rb\x18\x7f\x03\r\n\x18OO"s);
    EXPECT_TRUE(door.write_all("after"));
    EXPECT_EQ(read_quiet(bbs.get()), "after");
}

// A plain stream door (here a socket, as a BBS hands over without telnet)
// is relayed too, and the caller's Ctrl-X are counted on the way: five in
// a row, across reads, cancel; fewer, or broken by another byte, do not.
TEST(TerminalDoor, FiveCtrlXInARowFromTheCallerCancel)
{
    struct Case {
        std::vector<std::string> sends;
        bool cancelled;
    } cases[] = {
        {{"\x18\x18\x18\x18\x18"}, true},
        {{"ab\x18\x18", "\x18", "\x18\x18"}, true},
        {{"\x18\x18\x18\x18"}, false},
        {{"\x18\x18\x18\x18", "x\x18"}, false},
    };
    for (const Case& c : cases) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        UniqueFd caller(pair[0]);
        TerminalDoorConnection door(std::make_unique<FdConnection>(pair[1], pair[1], false));
        std::string error;
        ASSERT_TRUE(door.start(error)) << error;
        ChildIo io = door.hand_over();
        ASSERT_GE(io.in_fd, 0);
        UniqueFd child_input(dup(io.in_fd));  // the child's, which it holds while it runs
        for (const std::string& bytes : c.sends) {
            ASSERT_EQ(write(caller.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            door.relay(nullptr, 0, 200);
        }
        EXPECT_EQ(door.caller_cancelled(), c.cancelled) << testing::PrintToString(c.sends);
        door.take_back();
        close(pair[1]);
    }
}
