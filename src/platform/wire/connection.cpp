#include "platform/wire/connection.h"
#include "platform/test_override.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/wire/stop_signals.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// A caller who takes no byte for this long is taken for gone: a suspended
// telnet client, or a peer that vanished with our data unacknowledged.
constexpr std::chrono::milliseconds WRITE_STALL_LIMIT{60000};

// What tells that the caller has gone without reading a byte: a hang-up, an
// error, a closed descriptor, or the peer's shutdown of its sending side.
constexpr short HANG_UP_EVENTS = POLLHUP | POLLERR | POLLNVAL | POLLRDHUP;

// Keepalive for a silent peer: the first probe after a minute of quiet, then
// every 15 seconds, and the connection counts as lost after four unanswered.
constexpr int KEEPALIVE_IDLE_S = 60;
constexpr int KEEPALIVE_INTERVAL_S = 15;
constexpr int KEEPALIVE_PROBES = 4;
// Keepalive waits while data of ours is unacknowledged, and TCP's own
// retries then last about a quarter of an hour; this ends them after a
// minute (and cuts the keepalive probes short to match).
constexpr unsigned TCP_USER_TIMEOUT_MS = 60000;

// Milliseconds from now until the time (rounded up, so a wait of that long
// finds it passed), 0 once it has passed.
int ms_until(SteadyClock::time_point at)
{
    auto now = SteadyClock::now();
    if (at <= now)
        return 0;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(at - now).count();
    return static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Clears O_NONBLOCK for a child program, which expects blocking reads and
// writes; returns the flags to put back, or -1 when nothing was changed.
int make_blocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || !(flags & O_NONBLOCK))
        return -1;
    return fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? flags : -1;
}

// Puts back the flags saved before a change, once.
void restore_flags(int fd, int& flags)
{
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags);
    flags = -1;
}

// Keepalive on any socket; its timing where the socket is TCP.
void set_keepalive(int fd)
{
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    int domain = 0;
    socklen_t len = sizeof domain;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0 ||
        (domain != AF_INET && domain != AF_INET6))
        return;
    int idle = KEEPALIVE_IDLE_S;
    int interval = KEEPALIVE_INTERVAL_S;
    int probes = KEEPALIVE_PROBES;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    unsigned user_timeout = TCP_USER_TIMEOUT_MS;
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout);
}

}  // namespace

std::chrono::milliseconds write_stall_limit()
{
    return test_duration(TestDuration::write_stall, WRITE_STALL_LIMIT);
}

FdConnection::FdConnection(int in_fd, int out_fd, bool keep_interrupt, bool alternate_screen)
    : in_fd_(in_fd), out_fd_(out_fd), stall_limit_(write_stall_limit())
{
    if (isatty(in_fd_))
        terminal_.emplace(in_fd_, keep_interrupt, alternate_screen && isatty(out_fd_) ? out_fd_ : -1);
}

// The descriptors are left as they were found: the BBS, or the shell of a
// person at a terminal, may share them. The terminal's raw mode is put back
// by its own owner after this.
FdConnection::~FdConnection()
{
    end_child_terminal_mode();
    restore_flags(in_fd_, saved_in_flags_);
    restore_flags(out_fd_, own_out_flags_);
}

bool FdConnection::start(std::string& error)
{
    if (terminal_ && !terminal_->enter()) {
        error = std::string("cannot switch the terminal to raw mode: ") + std::strerror(errno);
        return false;
    }
    int flags = fcntl(out_fd_, F_GETFL);
    if (flags < 0 || fcntl(out_fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
        error = std::string("cannot make the caller's output non-blocking: ") + std::strerror(errno);
        return false;
    }
    own_out_flags_ = flags;
    return true;
}

// Telnet's IAC (255) and the four negotiation verbs (251 to 254), which no
// terminal sends as keys; a pair split between two reads counts too.
void FdConnection::note_telnet(const uint8_t* bytes, size_t count)
{
    constexpr uint8_t IAC = 255;
    constexpr uint8_t WILL = 251;
    for (size_t i = 0; i < count && !telnet_seen_; ++i) {
        telnet_seen_ = after_iac_ && bytes[i] >= WILL && bytes[i] < IAC;
        after_iac_ = !after_iac_ && bytes[i] == IAC;
    }
}

long FdConnection::read(uint8_t* buf, size_t size, int timeout_ms)
{
    if (gone_)
        return -1;
    pollfd fds[2] = {{in_fd_, POLLIN, 0}, {stop_fd(), POLLIN, 0}};
    int ready = poll(fds, 2, timeout_ms);
    if (ready <= 0 || fds[0].revents == 0)
        return 0;  // nothing in time, EINTR, or only the stop pipe
    if (fds[0].revents & POLLNVAL) {
        gone_ = true;
        return -1;
    }
    // POLLHUP and POLLERR still read: what the caller sent last comes first,
    // and the read after it reports the end.
    ssize_t got = ::read(in_fd_, buf, size);
    if (got > 0) {
        note_telnet(buf, static_cast<size_t>(got));
        return got;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return 0;
    gone_ = true;  // end of input, EIO from a hung-up terminal, or an error
    return -1;
}

// The stall limit counts from the last byte the caller took, the deadline
// from the clock; either ends the caller's session.
bool FdConnection::write_all(std::string_view bytes)
{
    auto stalled_at = SteadyClock::now() + stall_limit_;
    while (!bytes.empty() && !gone_) {
        ssize_t n = ::write(out_fd_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            stalled_at = SteadyClock::now() + stall_limit_;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            if (stop_signal() != 0)
                return false;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            WriteWait w = wait_writable(stalled_at);
            if (w == WriteWait::stopped)
                return false;
            if (w == WriteWait::given_up)
                gone_ = true;
            continue;
        }
        gone_ = true;  // EPIPE, EIO: the caller has gone
    }
    return !gone_;
}

// Sleeps until the output has room, a stop signal comes, or the stall limit
// or the deadline is reached; a hang-up shows in the write that follows.
FdConnection::WriteWait FdConnection::wait_writable(SteadyClock::time_point stalled_at)
{
    int wait = ms_until(std::min(stalled_at, deadline_));
    if (wait == 0)
        return WriteWait::given_up;
    pollfd fds[2] = {{out_fd_, POLLOUT, 0}, {stop_fd(), POLLIN, 0}};
    if (poll(fds, 2, wait) > 0 && fds[1].revents != 0)
        return WriteWait::stopped;
    return WriteWait::again;
}

// The terminal's own (cooked) mode for a child, but with the suspend keys
// off: the child runs in the terminal's foreground group, and a caller's
// Ctrl-Z would stop it there while the session waited for it.
void FdConnection::child_terminal_mode()
{
    termios mode{};
    if (tcgetattr(in_fd_, &mode) != 0)
        return;
    own_mode_ = mode;
    mode.c_cc[VSUSP] = _POSIX_VDISABLE;
#ifdef VDSUSP
    mode.c_cc[VDSUSP] = _POSIX_VDISABLE;
#endif
    stop_signals_remember_terminal(in_fd_, *own_mode_);
    if (tcsetattr(in_fd_, TCSANOW, &mode) != 0) {
        stop_signals_forget_terminal();
        own_mode_.reset();
    }
}

// The terminal's own mode again, once, after a child.
void FdConnection::end_child_terminal_mode()
{
    if (!own_mode_)
        return;
    tcsetattr(in_fd_, TCSANOW, &*own_mode_);
    stop_signals_forget_terminal();
    own_mode_.reset();
}

ChildIo FdConnection::hand_over()
{
    if (terminal_) {
        terminal_->leave();
        child_terminal_mode();
    }
    saved_in_flags_ = make_blocking(in_fd_);
    if (out_fd_ != in_fd_)
        saved_out_flags_ = make_blocking(out_fd_);
    return ChildIo{in_fd_, out_fd_};
}

// Polls the caller's descriptors for their hang-up state only (no POLLIN),
// so the bytes a child reads stay where they are.
int FdConnection::relay(pollfd* extra, int count, int timeout_ms)
{
    if (gone_)
        return -1;
    pollfd fds[2 + MAX_RELAY_EXTRA];
    int own = 0;
    fds[own++] = {in_fd_, POLLRDHUP, 0};
    if (out_fd_ != in_fd_)
        fds[own++] = {out_fd_, 0, 0};
    for (int i = 0; i < count; ++i)
        fds[own + i] = extra[i];
    if (poll(fds, static_cast<nfds_t>(own + count), timeout_ms) <= 0)
        return 0;
    for (int i = 0; i < own; ++i) {
        if (fds[i].revents & HANG_UP_EVENTS) {
            gone_ = true;
            return -1;
        }
    }
    int ready = 0;
    for (int i = 0; i < count; ++i) {
        extra[i].revents = fds[own + i].revents;
        ready += extra[i].revents != 0;
    }
    return ready;
}

void FdConnection::take_back()
{
    restore_flags(out_fd_, saved_out_flags_);
    restore_flags(in_fd_, saved_in_flags_);
    end_child_terminal_mode();
    if (terminal_)
        terminal_->enter();
    drain_input();
}

// Keys typed while a child ran, or what the child left unread, are dropped.
// Bounded, so a flood cannot keep the host here.
void FdConnection::drain_input()
{
    if (terminal_) {
        tcflush(in_fd_, TCIFLUSH);
        return;
    }
    uint8_t buf[4096];
    for (int i = 0; i < 16 && read(buf, sizeof buf, 0) > 0; ++i) {}
}

std::unique_ptr<Connection> open_local_connection(bool alternate_screen, std::string& error)
{
    if (!isatty(STDIN_FILENO)) {
        error = "standard input is not a terminal; to run as a door on standard input "
                "and output, use --stdio";
        return nullptr;
    }
    int cols = 0;
    int rows = 0;
    if (terminal_size(STDIN_FILENO, cols, rows) && (cols < 80 || rows < 25)) {
        error = "the terminal is " + std::to_string(cols) + " x " + std::to_string(rows) +
                "; Varok needs at least 80 x 25";
        return nullptr;
    }
    return std::make_unique<FdConnection>(STDIN_FILENO, STDOUT_FILENO, true, alternate_screen);
}

bool is_stream_socket(int fd)
{
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
        return false;
    int type = 0;
    socklen_t len = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM;
}

std::unique_ptr<FdConnection> open_door_descriptors(int handle)
{
    if (is_stream_socket(handle)) {
        set_keepalive(handle);
        return std::make_unique<FdConnection>(handle, handle, false);
    }
    // Standard input and output, which may be a socket too (inetd, systemd
    // socket activation) or the cooked pseudo-terminal most BBS packages give.
    if (is_stream_socket(STDIN_FILENO))
        set_keepalive(STDIN_FILENO);
    return std::make_unique<FdConnection>(STDIN_FILENO, STDOUT_FILENO, false);
}
