// The telnet connection over a socket pair, with the test as the caller:
// keys decoded, and a child program's stream relayed while it runs, every
// byte value both ways, BINARY asked for when it is not agreed, and the
// relay ended by the caller's going or a protocol violation.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/unique_fd.h"
#include "platform/wire/telnet_connection.h"

using namespace std::string_literals;

namespace {

const std::string WILL_BINARY = "\xFF\xFB\x00"s;
const std::string DO_BINARY = "\xFF\xFD\x00"s;

// 0xFF doubled, as telnet carries data.
std::string escaped(const std::string& data)
{
    std::string out;
    for (char c : data) {
        out += c;
        if (c == '\xFF')
            out += c;
    }
    return out;
}

void send_all(int fd, const std::string& bytes)
{
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// What arrives on fd until want bytes have come or nothing more comes
// within quiet_ms.
std::string receive(int fd, size_t want, int quiet_ms = 5000)
{
    std::string got;
    char buf[4096];
    pollfd p = {fd, POLLIN, 0};
    while (got.size() < want && poll(&p, 1, quiet_ms) > 0) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

class TelnetConnectionTest : public ::testing::Test {
protected:
    UniqueFd caller;
    std::unique_ptr<TelnetConnection> connection;

    void open(bool negotiate)
    {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        caller.reset(sv[1]);
        // The connection's descriptor is closed when the test process ends.
        connection = std::make_unique<TelnetConnection>(std::make_unique<FdConnection>(sv[0], sv[0], false),
                                                        negotiate);
        std::string error;
        ASSERT_TRUE(connection->start(error)) << error;
    }

    // Relays until the child (its pidfd) has ended, then takes the stream
    // back; false when the relay reported the caller gone first.
    bool relay_until_exit(pid_t child)
    {
        UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool ended = false;
        while (!ended && std::chrono::steady_clock::now() < limit) {
            pollfd extra = {pidfd.get(), POLLIN, 0};
            int ready = connection->relay(&extra, 1, 1000);
            if (ready < 0)
                break;
            ended = ready > 0;
        }
        if (!ended)
            kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        connection->take_back();
        return ended;
    }
};

// Answers of a caller that agrees to everything Varok offers and asks.
const std::string AGREEMENT = "\xFF\xFD\x01\xFF\xFD\x03\xFF\xFD\x00\xFF\xFB\x03\xFF\xFB\x00"s;

}  // namespace

TEST_F(TelnetConnectionTest, KeysAreDecodedAndOutputEscaped)
{
    open(true);
    EXPECT_EQ(receive(caller.get(), 15), "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x03\xFF\xFD\x00"s);
    send_all(caller.get(), AGREEMENT + "a\r\nb\xFF\xFF\xFF\xF1"s);
    std::string keys;
    uint8_t buf[64];
    for (int i = 0; i < 100 && keys.size() < 3; ++i) {
        long n = connection->read(buf, sizeof buf, 100);
        ASSERT_GE(n, 0);
        keys.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    }
    EXPECT_EQ(keys, "a\rb\xFF"s);
    EXPECT_TRUE(connection->binary_both_ways());
    EXPECT_TRUE(connection->write_all("x\xFFy"s));
    EXPECT_EQ(receive(caller.get(), 4), "x\xFF\xFFy"s);
}

// A child that writes every byte value, then echoes what it was sent up to
// a 'Z', as sz would pass 0xFF and control bytes: 0xFF is doubled towards
// the caller, and towards the child IAC IAC is one byte, commands are gone
// and CR LF, CR NUL and LF stay as they were.
TEST_F(TelnetConnectionTest, RelaysEveryByteValueToAndFromAChild)
{
    open(false);
    ChildIo io = connection->hand_over();
    // A BBS negotiated before Varok started; BINARY is asked for anyway.
    EXPECT_EQ(receive(caller.get(), 6), WILL_BINARY + DO_BINARY);
    std::string every_byte;
    for (int i = 0; i < 256; ++i)
        every_byte += static_cast<char>(i);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool ok = write(io.out_fd, every_byte.data(), 256) == 256;
        std::string got = "|";
        char c;
        while (ok && read(io.in_fd, &c, 1) == 1 && c != 'Z')
            got += c;
        ok = ok && write(io.out_fd, got.data(), got.size()) == static_cast<ssize_t>(got.size());
        _exit(ok ? 0 : 1);
    }
    send_all(caller.get(), DO_BINARY + WILL_BINARY +
                               "a\xFF\xFF"
                               "b\xFF\xF1"
                               "c\r\n"
                               "d\r\0"
                               "e\n"s +
                               "\xFF\xFA\x18\x00xterm\xFF\xF0"
                               "f\x18Z"s);
    ASSERT_TRUE(relay_until_exit(child));
    std::string echoed = "|a\xFF"
                         "bc\r\nd\r\0e\nf\x18"s;
    std::string want = escaped(every_byte + echoed);
    EXPECT_EQ(receive(caller.get(), want.size()), want);
    EXPECT_TRUE(connection->binary_both_ways());

    // After the child the keys are text again.
    send_all(caller.get(), "g\r\n"s);
    uint8_t buf[8];
    long n = 0;
    for (int i = 0; i < 100 && n == 0; ++i)
        n = connection->read(buf, sizeof buf, 100);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(std::max(n, 0L))), "g\r");
}

TEST_F(TelnetConnectionTest, BinaryAgreedAlreadyIsNotAskedAgain)
{
    open(true);
    receive(caller.get(), 15);
    send_all(caller.get(), AGREEMENT);
    uint8_t buf[8];
    for (int i = 0; i < 100 && !connection->binary_both_ways(); ++i)
        connection->read(buf, sizeof buf, 100);
    ASSERT_TRUE(connection->binary_both_ways());
    connection->hand_over();
    EXPECT_EQ(receive(caller.get(), 1, 200), "");
    connection->take_back();
}

// The relay ends when the caller goes or breaks the protocol, while the
// child still runs; the child is the caller of relay's to stop.
TEST_F(TelnetConnectionTest, CallersGoingOrViolationEndsTheRelay)
{
    const std::string compress2 = "\xFF\xFA\x56\xFF\xF0"s;
    for (bool hang_up : {true, false}) {
        open(true);
        connection->hand_over();
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            caller.reset();  // only the test's own end is the caller
            pause();
            _exit(0);
        }
        if (hang_up)
            caller.reset();
        else
            send_all(caller.get(), compress2);
        EXPECT_FALSE(relay_until_exit(child)) << hang_up;
        EXPECT_TRUE(connection->gone());
        EXPECT_EQ(connection->violated(), !hang_up);
    }
}
