// The terminal's mode while Varok owns it.
//
// RawTerminal saves the mode the terminal had and switches to raw input and
// output: no echo, no line editing, no translation of CR or NL, 8-bit bytes.
// The saved mode is put back by leave() and by the destructor, so every way
// out of the session restores it; the emergency exit of a second stop signal
// restores the same saved mode.
#pragma once

#include <termios.h>

class RawTerminal {
public:
    // keep_interrupt: Ctrl-C still raises SIGINT (a person at a local
    // terminal expects it); suspend and quit keys are switched off.
    RawTerminal(int fd, bool keep_interrupt);
    ~RawTerminal();
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    // Raw mode; false with errno set when the terminal refused.
    bool enter();
    // The saved mode again.
    void leave();

private:
    int fd_;
    bool keep_interrupt_;
    termios saved_{};
    bool saved_ok_ = false;
    bool raw_ = false;
};

// The terminal's size in columns and rows; false when fd is no terminal or
// does not know its size.
bool terminal_size(int fd, int& cols, int& rows);
