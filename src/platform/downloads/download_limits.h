// What a caller may take: nothing under --browse-only, and under
// --max-download no more than so many bytes in the session.
//
// A download is checked whole before anything is sent: if its files would
// pass what is left it is refused, and nothing of it goes. Afterwards each
// file that was sent counts in full, and so does one that was started and
// then failed or was cancelled, since the receiver may keep what arrived;
// a file the receiver skipped, or one never started, counts nothing. The
// archive the packer made counts as the bytes of its members, not its own
// compressed size, and is refused by the packer before it is built.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

struct DownloadAllowance {
    int64_t limit = -1;  // bytes per session; -1: no limit
    uint64_t taken = 0;  // bytes counted so far

    // The archive packed last, known by its identity, and the bytes of its
    // members that its download counts as.
    struct Archive {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = -1;
        struct timespec mtime {};
        uint64_t members = 0;
    } archive;
    // The packer made no archive and said why (the limit, nothing to pack,
    // a failure); the download that follows is then left quiet.
    bool archive_refused = false;
};

// The row-25 text for a download under --browse-only.
constexpr const char* BROWSE_ONLY_MESSAGE = "Downloads are not offered here.";

// What a file counts as: its size, or the members' bytes for the archive.
uint64_t allowance_charge(const DownloadAllowance& a, const struct stat& st);

// Bytes the caller may still take (UINT64_MAX without a limit).
uint64_t allowance_left(const DownloadAllowance& a);

// True when bytes more fit in what is left.
bool allowance_fits(const DownloadAllowance& a, uint64_t bytes);

// Remembers the archive just written at path as counting members bytes.
void allowance_note_archive(DownloadAllowance& a, const std::string& path, uint64_t members);

// The caller's message for a download of bytes that does not fit.
std::string over_limit_message(const DownloadAllowance& a, uint64_t bytes);

// The reason in the log for a file of a download that did not fit.
std::string over_limit_reason(const DownloadAllowance& a);
