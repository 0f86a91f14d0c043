// The platform's state that lasts from one call to the next, in one record.
// The seam's functions take no context pointer (the module calls them
// through a plain table), so they reach it as `platform`; each file names
// its part of it once, at the top.
//
// Start-up fills the drives and hidden names before any session, and the
// DOS view's tests use them without one, so the record is the process's;
// session_run owns the session itself and installs it here while it runs.
//
// Two kinds of state stay out: what a signal handler touches (the stop
// signal's flags and pipe in wire/stop_signals.cpp, the cancel of a child in
// downloads/child_process.cpp), which a handler may reach at any moment,
// start-up and exit included, so it is of static storage and trivially
// destroyed, sig_atomic_t or lock-free atomics; and constant tables.
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/files/beneath.h"
#include "platform/files/dosfs_internal.h"
#include "platform/files/view_cache.h"

struct HostSession;
struct VirtualFile;
struct Watched;

struct PlatformState {
    // door/: the session running (null between sessions), the watched
    // streams the browser has open.
    HostSession* session = nullptr;
    std::unordered_set<Watched*> open_streams;

    // files/: the drives A: to Z:, how a path is resolved beneath one, and
    // the folder views with what they leave out and when they are kept.
    std::array<Drive, 26> drives;
    DosResolver resolver = DosResolver::kernel;
    bool (*stop_check)() = nullptr;
    std::vector<std::string> hidden_globs;
    DosfsReads reads;
    std::chrono::milliseconds settle_time = DOSFS_SETTLE_TIME;
    ViewCache view_cache;
    // The host's files list at each drive's root (null: none).
    const VirtualFile* virtual_file = nullptr;

    // downloads/: the read end of the cancel pipe (its write end is a
    // signal handler's).
    int cancel_pipe_read = -1;
};

extern PlatformState platform;
