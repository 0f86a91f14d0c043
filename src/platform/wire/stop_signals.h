// SIGINT, SIGTERM and SIGHUP end the session; SIGPIPE and SIGXFSZ are
// ignored, so a write to a closed connection fails with EPIPE and one past
// the file-size limit (ulimit -f, LimitFSIZE=) with EFBIG, as a full disk
// fails, instead of killing the process. Child programs get both back at
// their defaults.
//
// The handlers only note the signal and make a pipe readable, so whatever
// waits (the key read, a write to the caller, a menu function waiting for a
// child) can notice it in poll() and unwind normally, restoring the terminal
// on the way out. They are installed without SA_RESTART, so a blocked read or
// write returns EINTR. A second stop signal a second or more after the first
// means the normal way out is stuck: the handler then puts the terminal back
// itself (its main screen and its mode) and exits at once.
#pragma once

#include <termios.h>

// on_stop, when given, is called from the handler at the first stop signal
// and must itself be async-signal-safe (it ends a running child program).
void install_stop_signals(void (*on_stop)() = nullptr);

// The signal that asked Varok to stop, 0 while none has.
int stop_signal();

// A descriptor that is readable from the first stop signal on, for poll().
int stop_fd();

// The terminal mode the emergency exit puts back; fd -1 forgets it.
void stop_signals_remember_terminal(int fd, const termios& mode);
void stop_signals_forget_terminal();

// The terminal whose alternate screen the emergency exit switches off.
void stop_signals_remember_screen(int fd);
void stop_signals_forget_screen();
