// The terminal's mode while Varok owns it.
//
// RawTerminal saves the mode the terminal had and switches to raw input and
// output: no echo, no line editing, no translation of CR or NL, 8-bit bytes.
// The saved mode is put back by leave() and by the destructor, so every way
// out of the session restores it; the emergency exit of a second stop signal
// restores the same saved mode.
//
// Given a screen descriptor, the first enter() also switches the terminal to
// its alternate screen (CSI ? 1049 h, as less and mc do; a terminal without
// one ignores it), and only the destructor switches back, so a child program
// run meanwhile draws on the alternate screen too and the caller's own
// screen comes back as it was. The emergency exit switches back as well.
#pragma once

#include <termios.h>

class RawTerminal {
public:
    // keep_interrupt: Ctrl-C still raises SIGINT (a person at a local
    // terminal expects it); suspend and quit keys are switched off.
    // screen_fd: where the alternate screen is switched on and off; -1 for
    // none.
    RawTerminal(int fd, bool keep_interrupt, int screen_fd = -1);
    ~RawTerminal();
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    // Raw mode; false with errno set when the terminal refused.
    bool enter();
    // The saved mode again; the alternate screen stays.
    void leave();

private:
    void leave_alternate_screen();

    int fd_;
    bool keep_interrupt_;
    int screen_fd_;
    bool alternate_ = false;
    termios saved_{};
    bool saved_ok_ = false;
    bool raw_ = false;
};

// The terminal's size in columns and rows; false when fd is no terminal or
// does not know its size.
bool terminal_size(int fd, int& cols, int& rows);
