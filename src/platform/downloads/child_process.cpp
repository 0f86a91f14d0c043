// Child programs, started, watched and stopped.
#include "platform/downloads/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "platform/downloads/listed_files.h"
#include "platform/printable.h"
#include "platform/unique_fd.h"

namespace {

// How long a stopped child's group has after SIGTERM before SIGKILL.
constexpr int STOP_GRACE_MS = 500;
// Without pidfds (kernels before 5.3) a child's end is looked for this often.
constexpr int EXIT_CHECK_MS = 55;

// menu_kill_child runs in signal handlers and on other threads, at any
// moment, so these are lock-free atomics that no destructor takes away.
std::atomic<bool> cancel_requested{false};
// Readable once the work is cancelled; its write end is what a signal
// handler may touch.
std::atomic<int> cancel_pipe_write{-1};
// The cancel pipe's read end, which only this process's own waits read.
int cancel_pipe_read = -1;

// Makes the cancel pipe once, and empties it of an earlier cancel.
void open_cancel_pipe()
{
    if (cancel_pipe_read < 0) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        cancel_pipe_read = fds[0];
        cancel_pipe_write.store(fds[1]);
    }
    char buf[64];
    while (read(cancel_pipe_read, buf, sizeof buf) > 0) {}
}

// Tells the parent why the child could not start, then ends the child.
[[noreturn]] void child_fail(int report_fd)
{
    int error = errno;
    ssize_t ignored = write(report_fd, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

// In the forked child: a process group of its own (in the terminal's
// foreground when foreground_fd says so), the connection joined to standard
// input and output, the place's folder, what the host set for itself undone
// (ignored signals, a blocked mask, inherited descriptors but the kept
// ones), then argv.
[[noreturn]] void exec_child(char** argv, ChildIo io, const ChildPlace& place, bool quiet_stderr,
                             int report_fd, int foreground_fd)
{
    setpgid(0, 0);
    if (foreground_fd >= 0) {
        // A background group may take the foreground only with SIGTTOU held.
        sigset_t ttou;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        sigprocmask(SIG_BLOCK, &ttou, nullptr);
        tcsetpgrp(foreground_fd, getpid());
    }
    int in = io.in_fd;
    int out = io.out_fd;
    if (out == 0 && in != 0)
        out = fcntl(out, F_DUPFD_CLOEXEC, 3);
    if (out < 0)
        child_fail(report_fd);
    if (in != 0 && dup2(in, 0) < 0)
        child_fail(report_fd);
    if (out != 1 && dup2(out, 1) < 0)
        child_fail(report_fd);
    fcntl(0, F_SETFD, 0);
    fcntl(1, F_SETFD, 0);
    if (place.error_fd >= 0) {
        dup2(place.error_fd, 2);
    } else if (quiet_stderr) {
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0)
            dup2(null, 2);
    }
    if (!place.dir.empty() && chdir(place.dir.c_str()) != 0)
        child_fail(report_fd);
    for (int sig = 1; sig < NSIG; ++sig)
        signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
    for (int fd : place.kept_fds) {
        if (fcntl(fd, F_SETFD, 0) != 0)
            child_fail(report_fd);
    }
    execvp(argv[0], argv);
    child_fail(report_fd);
}

// Whether two descriptors are the same open file or terminal.
bool same_file(int a, int b)
{
    struct stat sa, sb;
    if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// While a child runs, a Ctrl-C or Ctrl-\ typed on a local terminal stops the
// child, not the browser, as with system(3). A door has no such terminal: a
// SIGINT there comes from the BBS or the sysop and ends the session, child
// and all, as SIGTERM does.
class InterruptsIgnored {
public:
    explicit InterruptsIgnored(bool local) : active_(local)
    {
        if (!active_)
            return;
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &old_int_);
        sigaction(SIGQUIT, &ignore, &old_quit_);
    }
    ~InterruptsIgnored()
    {
        if (!active_)
            return;
        sigaction(SIGINT, &old_int_, nullptr);
        sigaction(SIGQUIT, &old_quit_, nullptr);
    }
    InterruptsIgnored(const InterruptsIgnored&) = delete;
    InterruptsIgnored& operator=(const InterruptsIgnored&) = delete;

private:
    bool active_;
    struct sigaction old_int_ = {};
    struct sigaction old_quit_ = {};
};

// A child in a group of its own may read the connection only from the
// terminal's foreground. When the connection is Varok's controlling
// terminal and Varok has its foreground, the child's group gets it while it
// runs and Varok takes it back afterwards; anything else is left alone.
class ForegroundHandOver {
public:
    explicit ForegroundHandOver(int fd)
    {
        if (isatty(fd) && tcgetpgrp(fd) == getpgrp())
            fd_ = fd;
    }
    ~ForegroundHandOver()
    {
        if (fd_ < 0)
            return;
        sigset_t ttou, old;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        sigprocmask(SIG_BLOCK, &ttou, &old);
        tcsetpgrp(fd_, getpgrp());
        sigprocmask(SIG_SETMASK, &old, nullptr);
    }
    ForegroundHandOver(const ForegroundHandOver&) = delete;
    ForegroundHandOver& operator=(const ForegroundHandOver&) = delete;

    // The terminal to hand over, -1 when there is none.
    int fd() const { return fd_; }
    // The parent's half; the child does the same, whichever runs first.
    void give(pid_t group)
    {
        if (fd_ >= 0)
            tcsetpgrp(fd_, group);
    }

private:
    int fd_ = -1;
};

// True once the child has exited; it stays unreaped, so its pid and group
// id cannot be taken by another process meanwhile.
bool has_exited(pid_t pid)
{
    siginfo_t info = {};
    return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Waits at most ms for the child to exit, on its pidfd where there is one.
void wait_for_exit(pid_t pid, int pidfd, int ms)
{
    for (int waited = 0; waited < ms && !has_exited(pid); waited += EXIT_CHECK_MS) {
        pollfd p = {pidfd, POLLIN, 0};
        poll(&p, 1, pidfd >= 0 ? ms - waited : EXIT_CHECK_MS);
    }
}

// Ends the child and everything in its group: SIGTERM first (sz then tells
// the caller's receiver that the transfer is off), SIGKILL for whatever is
// left once the child has gone or the grace is over. The child is reaped by
// the caller, after the SIGKILL, so the group id is still its own.
void stop_group(pid_t pid, int pidfd)
{
    kill(-pid, SIGTERM);
    wait_for_exit(pid, pidfd, STOP_GRACE_MS);
    kill(-pid, SIGKILL);
}

// Why a child was stopped by the host for its own sake rather than for a
// cancel or the end of the session.
struct StopCause {
    bool unanswered = false;
    bool stalled = false;
    bool caller_cancelled = false;
};

// Waits while the child runs; stops its group when the work is cancelled or
// the session ends first, and then returns true; cause says when it was
// stopped because place's answer did not come in time or its progress
// stopped.
bool await_child(const MenuServices& s, pid_t pid, int pidfd, const ChildPlace& place, StopCause& cause)
{
    using SteadyClock = std::chrono::steady_clock;
    auto answer_due = SteadyClock::now() + std::chrono::milliseconds(place.answer_within_ms);
    bool watching = static_cast<bool>(place.answered);
    const bool timing = static_cast<bool>(place.progress) && place.stall_ms > 0;
    uint64_t progress = timing ? place.progress() : 0;
    auto progressed_at = SteadyClock::now();
    while (true) {
        int timeout = pidfd >= 0 ? -1 : EXIT_CHECK_MS;
        if (watching || timing)
            timeout = std::min(EXIT_CHECK_MS * 2, timeout < 0 ? INT32_MAX : timeout);
        ChildWait w = s.wait_child(pidfd, cancel_pipe_read, timeout);
        if (w == ChildWait::ended)
            return false;
        cause.caller_cancelled = w == ChildWait::caller_cancelled;
        if (watching && place.answered())
            watching = false;
        if (w == ChildWait::timed_out) {
            if (has_exited(pid))
                return false;
            const auto now = SteadyClock::now();
            if (timing && place.progress() != progress) {
                progress = place.progress();
                progressed_at = now;
            }
            if (watching && now >= answer_due) {
                cause.unanswered = true;
            } else if (timing && !watching &&
                       now - progressed_at >= std::chrono::milliseconds(place.stall_ms)) {
                cause.stalled = true;
            } else {
                continue;
            }
        }
        stop_group(pid, pidfd);
        return true;
    }
}

}  // namespace

void menu_kill_child()
{
    cancel_requested.store(true);
    int fd = cancel_pipe_write.load();
    if (fd >= 0) {
        ssize_t ignored = write(fd, "x", 1);
        (void)ignored;
    }
}

void reset_cancel()
{
    open_cancel_pipe();
    cancel_requested.store(false);
}

bool work_cancelled() { return cancel_requested.load(); }

ChildWait wait_for_child_only(int child_fd, int cancel_fd, int timeout_ms)
{
    pollfd fds[2] = {{child_fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
    if (poll(fds, 2, timeout_ms) <= 0)
        return ChildWait::timed_out;
    return fds[0].revents ? ChildWait::ended : ChildWait::cancelled;
}

ChildResult run_child(const MenuServices& s, const std::vector<std::string>& words, ChildIo io,
                      const ChildPlace& place)
{
    std::vector<char*> argv;
    for (const std::string& w : words)
        argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    bool quiet_stderr = s.settings->door_mode &&
                        (same_file(2, io.out_fd) || same_file(2, io.in_fd) || same_file(2, io.caller_fd));
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return {ChildResult::not_started, errno};
    InterruptsIgnored interrupts_ignored(!s.settings->door_mode);
    ForegroundHandOver foreground(io.in_fd);
    pid_t pid = fork();
    if (pid < 0) {
        int error = errno;
        close(report[0]);
        close(report[1]);
        return {ChildResult::not_started, error};
    }
    if (pid == 0)
        exec_child(argv.data(), io, place, quiet_stderr, report[1], foreground.fd());
    setpgid(pid, pid);
    foreground.give(pid);
    close(report[1]);
    int child_error = 0;
    ssize_t n;
    do {
        n = read(report[0], &child_error, sizeof child_error);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    StopCause cause;
    bool stopped = n != sizeof child_error && await_child(s, pid, pidfd.get(), place, cause);
    const bool unanswered = cause.unanswered;
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    int wait_error = errno;
    if (n == sizeof child_error)
        return {ChildResult::not_started, child_error};
    stopped = stopped && !unanswered && !cause.stalled && !cause.caller_cancelled;
    if (waited < 0)
        return {ChildResult::lost, wait_error, stopped, unanswered, cause.stalled, cause.caller_cancelled};
    if (WIFSIGNALED(status))
        return {ChildResult::signalled, WTERMSIG(status),      stopped, unanswered,
                cause.stalled,          cause.caller_cancelled};
    return {ChildResult::exited, WEXITSTATUS(status), stopped,
            unanswered,          cause.stalled,       cause.caller_cancelled};
}

std::string child_reason(const std::string& program, const ChildResult& r)
{
    std::string name = base_name(program);
    switch (r.kind) {
    case ChildResult::not_started: return "cannot run " + name + " (" + std::strerror(r.code) + ")";
    case ChildResult::signalled: return name + " was ended by signal " + std::to_string(r.code);
    case ChildResult::lost: return "lost track of " + name + " (" + std::strerror(r.code) + ")";
    case ChildResult::exited: break;
    }
    return name + " exited with status " + std::to_string(r.code);
}

std::string child_failure(const std::string& what, const std::string& program, const ChildResult& r)
{
    if (r.caller_cancelled)
        return what + " cancelled.";
    const char* how = r.kind == ChildResult::signalled ? " stopped: " : " failed: ";
    return what + how + printable(child_reason(program, r)) + ".";
}

int16_t run_handed_over(const MenuServices& s, const std::vector<std::string>& words, const std::string& what,
                        const ChildPlace& place, ChildResult* result, FailureWords describe)
{
    ChildIo io = s.hand_over();
    ChildResult r = run_child(s, words, io, place);
    s.take_back();
    if (result)
        *result = r;
    if (r.ok())
        return 0;
    // A caller who has gone, or whose time is up, is told nothing more.
    if (!s.session_over())
        s.say(describe(what, words[0], r));
    return 1;
}
