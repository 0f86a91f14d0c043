#include "platform/wire/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/wire/stop_signals.h"

namespace {

// How long a switch of screens waits for a terminal that takes no output.
constexpr int SCREEN_SWITCH_WAIT_MS = 1000;

// Writes a short control sequence whole, waiting a little on a descriptor
// that is non-blocking and full; a terminal that has gone is given up.
void write_sequence(int fd, const char* seq)
{
    size_t left = std::strlen(seq);
    while (left > 0) {
        ssize_t n = ::write(fd, seq, left);
        if (n > 0) {
            seq += n;
            left -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        pollfd p = {fd, POLLOUT, 0};
        if (n == 0 || errno != EAGAIN || poll(&p, 1, SCREEN_SWITCH_WAIT_MS) <= 0)
            return;
    }
}

}  // namespace

RawTerminal::RawTerminal(int fd, bool keep_interrupt, int screen_fd)
    : fd_(fd), keep_interrupt_(keep_interrupt), screen_fd_(screen_fd)
{
}

// The screen first, while output is still raw.
RawTerminal::~RawTerminal()
{
    leave_alternate_screen();
    leave();
}

bool RawTerminal::enter()
{
    if (raw_)
        return true;
    if (!saved_ok_) {
        if (tcgetattr(fd_, &saved_) != 0)
            return false;
        saved_ok_ = true;
    }
    termios raw = saved_;
    cfmakeraw(&raw);
    if (keep_interrupt_) {
        raw.c_lflag |= ISIG;
        raw.c_cc[VQUIT] = _POSIX_VDISABLE;
        raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    }
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    stop_signals_remember_terminal(fd_, saved_);
    if (tcsetattr(fd_, TCSANOW, &raw) != 0) {
        stop_signals_forget_terminal();
        return false;
    }
    raw_ = true;
    if (screen_fd_ >= 0 && !alternate_) {
        write_sequence(screen_fd_, "\x1b[?1049h");
        alternate_ = true;
        stop_signals_remember_screen(screen_fd_);
    }
    return true;
}

void RawTerminal::leave_alternate_screen()
{
    if (!alternate_)
        return;
    stop_signals_forget_screen();
    write_sequence(screen_fd_, "\x1b[?1049l");
    alternate_ = false;
}

void RawTerminal::leave()
{
    if (!raw_)
        return;
    // TCSANOW, not TCSADRAIN: a peer that stopped reading must not keep
    // the terminal raw. What was written is already past output processing.
    tcsetattr(fd_, TCSANOW, &saved_);
    stop_signals_forget_terminal();
    raw_ = false;
}

bool terminal_size(int fd, int& cols, int& rows)
{
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)
        return false;
    cols = ws.ws_col;
    rows = ws.ws_row;
    return true;
}
