// A file as it was when it was checked. A download is checked (its size
// against the caller's allowance, the log's bytes) before anything is
// sent, but the file stays open to whoever writes the drive: a file that
// grows meanwhile would go out longer than it was checked, since a sender
// that opens a path reads to the end it finds there.
//
// So a download command is handed a copy of exactly the checked bytes, in
// an unnamed file of the work folder that nothing else can reach and that
// goes when its last descriptor is closed. It keeps the original's mode and
// times, so the receiver is told the same size, date and mode. The copy is
// made in the kernel (copy_file_range, which clones where the file system
// shares blocks); it costs one read of each file, and its size in the work
// folder while the download runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/unique_fd.h"

enum class ViewStatus { made, shrank, failed, cancelled };

struct FixedView {
    ViewStatus status = ViewStatus::failed;
    UniqueFd fd;       // the copy, when made
    uint64_t got = 0;  // bytes copied; when shrank, all the file still had
    int error = 0;     // errno when failed (a full work folder: ENOSPC)
};

// Called between blocks with the bytes copied so far; false stops the copy
// (cancelled).
using ViewProgress = std::function<bool(uint64_t done)>;

// Copies the first bytes bytes of the regular file open on source into a
// new unnamed file in dir; shrank when the file holds fewer by now.
FixedView make_fixed_view(
    int source, uint64_t bytes, const std::string& dir,
    const ViewProgress& progress = [](uint64_t) { return true; });
