#include "platform/wire/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace {

// Not in the platform's record: the handler may run at any moment, start-up
// and exit included, and may touch only sig_atomic_t flags and the pipe, so
// they are of static storage and trivially destroyed.
volatile sig_atomic_t stop_signal_number = 0;
volatile sig_atomic_t first_stop_second = 0;
int stop_pipe[2] = {-1, -1};
void (*stop_hook)() = nullptr;

volatile sig_atomic_t emergency_tty_fd = -1;
termios emergency_tty_mode{};
volatile sig_atomic_t emergency_screen_fd = -1;
constexpr char MAIN_SCREEN[] = "\x1b[?1049l";

long now_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

// Only async-signal-safe calls: clock_gettime, write, tcsetattr, _exit, and
// the hook, which promises the same.
void on_stop_signal(int sig)
{
    int saved_errno = errno;
    if (stop_signal_number != 0) {
        if (now_seconds() - first_stop_second >= 1) {
            if (emergency_screen_fd >= 0) {
                ssize_t ignored = write(emergency_screen_fd, MAIN_SCREEN, sizeof MAIN_SCREEN - 1);
                (void)ignored;
            }
            if (emergency_tty_fd >= 0)
                tcsetattr(emergency_tty_fd, TCSANOW, &emergency_tty_mode);
            _exit(128 + sig);
        }
        errno = saved_errno;
        return;
    }
    first_stop_second = static_cast<sig_atomic_t>(now_seconds());
    stop_signal_number = sig;
    if (stop_hook)
        stop_hook();
    if (stop_pipe[1] >= 0) {
        ssize_t ignored = write(stop_pipe[1], "x", 1);
        (void)ignored;
    }
    errno = saved_errno;
}

}  // namespace

void install_stop_signals(void (*on_stop)())
{
    stop_hook = on_stop;
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    if (stop_pipe[0] < 0 && pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        stop_pipe[0] = stop_pipe[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    for (int sig : std::array{SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

int stop_signal() { return stop_signal_number; }

int stop_fd() { return stop_pipe[0]; }

void stop_signals_remember_terminal(int fd, const termios& mode)
{
    emergency_tty_fd = -1;
    emergency_tty_mode = mode;
    emergency_tty_fd = fd;
}

void stop_signals_forget_terminal() { emergency_tty_fd = -1; }

void stop_signals_remember_screen(int fd) { emergency_screen_fd = fd; }

void stop_signals_forget_screen() { emergency_screen_fd = -1; }
