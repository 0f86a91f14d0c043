// Internals of the DOS view that its tests and benchmark reach directly: the
// choice of resolver, the alias rule on its own, the bounds of a folder's
// view and a count of the folder reads behind it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files/beneath.h"
#include "platform/files/short_names.h"
#include "platform/unique_fd.h"

// The most regular files, and the most other entries, a folder's view
// holds: those first in DOS-name order. Every entry of a larger folder is
// read, but only these are kept.
constexpr size_t DOSFS_MAX_FOLDER_ENTRIES = 20000;

// A folder's view is kept for reuse only once the folder has not changed for
// this long: a change within the same tick of the file system's clock may
// leave the folder's times as they were.
// DOSFS_SETTLE_TIME covers the coarsest clocks (whole seconds, or two on
// FAT); tests on a local Linux file system set a few milliseconds.
constexpr std::chrono::milliseconds DOSFS_SETTLE_TIME{2000};
void dosfs_set_settle_time(std::chrono::milliseconds settle);
std::chrono::milliseconds dosfs_settle_time();

// Folders read from the file system (not taken from the kept views) and the
// entries read from them, since the process started.
struct DosfsReads {
    uint64_t folders = 0;
    uint64_t entries = 0;
};
DosfsReads dosfs_reads();

// A mapped drive.
struct Drive {
    UniqueFd fd;
    std::string base;     // absolute path of the folder, for programs given real paths
    bool hiding = false;  // the sysop's hidden names are absent here
};
