// Child programs: a download command, a sysop's program. A child runs with
// fork and execvp, never through a shell, with the connection the session
// hands over as its standard input and output, in a process group of its
// own. Only one child runs at a time. While it runs the session waits on its
// pidfd (carrying its bytes where the connection needs it); when the session
// ends or menu_kill_child (which a signal handler may call) cancels the
// work, the whole group gets SIGTERM, then SIGKILL after a short grace, so
// whatever a sysop's script started goes too.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/downloads/menu_services.h"

// Cancels the menu function that is running: a running child program and
// its process group are stopped, the built-in copy or packer stops. Safe to
// call from a signal handler and from another thread.
void menu_kill_child();

// Forgets an earlier cancel; called as each menu function starts.
void reset_cancel();

// True once the running work has been cancelled.
bool work_cancelled();

struct ChildResult {
    enum Kind { exited, signalled, not_started, lost } kind = exited;
    int code = 0;                   // exit status, signal number or errno
    bool stopped = false;           // the host stopped it: the work was cancelled or the session ended
    bool unanswered = false;        // the host stopped it: its peer never answered (see ChildPlace)
    bool stalled = false;           // the host stopped it: it showed no progress for too long
    bool caller_cancelled = false;  // the host stopped it: the caller typed the cancel
    bool ok() const { return kind == exited && code == 0; }
};

// Where a child runs, and the descriptors beyond standard input, output
// and error that it keeps (the files a download hands it); every other one
// is closed on exec.
struct ChildPlace {
    std::string dir;
    std::vector<int> kept_fds;
    int error_fd = -1;  // the child's standard error; -1: the host's own
    // When set, the child is stopped unless this says true within
    // answer_within_ms: a sender whose receiver never answers.
    std::function<bool()> answered = nullptr;
    int answer_within_ms = 0;
    // When set, the child is stopped once what this counts has not grown
    // for stall_ms: a transfer that no longer goes on.
    std::function<uint64_t()> progress = nullptr;
    int stall_ms = 0;
};

// Runs words as a program at place with io as its standard input and
// output, and waits for it. In door mode a standard error that is the
// caller's connection too is silenced, so a child's chatter cannot break a
// transfer.
ChildResult run_child(const MenuServices& s, const std::vector<std::string>& words, ChildIo io,
                      const ChildPlace& place);

// One line for the caller on why a child failed; what names the work.
std::string child_failure(const std::string& what, const std::string& program, const ChildResult& r);

// Why a child failed, for the log: "sz exited with status 128".
std::string child_reason(const std::string& program, const ChildResult& r);

// Words for a failure, as child_failure gives them.
using FailureWords =
    std::function<std::string(const std::string& what, const std::string& program, const ChildResult& r)>;

// Hands the connection to a child program at place and takes it back
// afterwards; a failure is told, in the words describe finds for it, once
// the screen is the host's again. The child's result goes to result when it
// is given.
int16_t run_handed_over(const MenuServices& s, const std::vector<std::string>& words, const std::string& what,
                        const ChildPlace& place, ChildResult* result = nullptr,
                        FailureWords describe = child_failure);
