#include "platform/connection.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/stop_signals.h"

namespace {

// How long a write waits for a peer that accepts nothing before it looks
// again for a stop signal.
constexpr int WRITE_WAIT_MS = 1000;

}  // namespace

FdConnection::FdConnection(int in_fd, int out_fd, bool keep_interrupt)
    : in_fd_(in_fd), out_fd_(out_fd)
{
    if (isatty(in_fd_))
        terminal_.emplace(in_fd_, keep_interrupt);
}

bool FdConnection::start(std::string& error)
{
    if (terminal_ && !terminal_->enter()) {
        error = std::string("cannot switch the terminal to raw mode: ") + std::strerror(errno);
        return false;
    }
    return true;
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
    if (got > 0)
        return got;
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return 0;
    gone_ = true;  // end of input, EIO from a hung-up terminal, or an error
    return -1;
}

bool FdConnection::write_all(std::string_view bytes)
{
    while (!bytes.empty() && !gone_) {
        ssize_t n = ::write(out_fd_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            if (stop_signal() != 0)
                return false;
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            pollfd fds[2] = {{out_fd_, POLLOUT, 0}, {stop_fd(), POLLIN, 0}};
            if (poll(fds, 2, WRITE_WAIT_MS) > 0 && fds[1].revents != 0)
                return false;
            continue;
        }
        gone_ = true;  // EPIPE, EIO: the caller has gone
    }
    return !gone_;
}

ChildIo FdConnection::hand_over()
{
    if (terminal_)
        terminal_->leave();
    return ChildIo{in_fd_, out_fd_};
}

void FdConnection::take_back()
{
    if (terminal_)
        terminal_->enter();
    drain_input();
}

// Drops what is waiting to be read: keys typed while a child ran, or what
// the child left unread. Bounded, so a flood cannot keep the host here.
void FdConnection::drain_input()
{
    if (terminal_) {
        tcflush(in_fd_, TCIFLUSH);
        return;
    }
    uint8_t buf[4096];
    for (int i = 0; i < 16 && read(buf, sizeof buf, 0) > 0; ++i) {
    }
}

std::unique_ptr<Connection> open_stdio_connection(bool local, std::string& error)
{
    if (local) {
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
    }
    return std::make_unique<FdConnection>(STDIN_FILENO, STDOUT_FILENO, local);
}
