#include "platform/wire/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/wire/stop_signals.h"

RawTerminal::RawTerminal(int fd, bool keep_interrupt) : fd_(fd), keep_interrupt_(keep_interrupt) {}

RawTerminal::~RawTerminal() { leave(); }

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
    return true;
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
