// What a caller may take: nothing under --browse-only, under
// --max-download no more than so many bytes in the session, and under the
// daily limits no more than so many bytes and files in a day (the server's
// local day) over all his calls, on every node.
//
// Under --download-ratio N a caller may have downloaded, in all, at most N
// files for each file he uploaded, as DOOR.SYS counts them when he enters
// (and this session's files on top); without those counts the ratio does
// not apply.
//
// The day's counts are kept in the state folder under the caller's key, as
// "day", "day-bytes" and "day-files" lines. Each check reads them afresh,
// so what another node took meanwhile counts; each download adds what it
// took under the key's lock. Two nodes of one caller that check at the
// same moment may both pass, by one download at most. A count that cannot
// be read refuses the download: a limit that cannot be kept is not
// waived.
//
// A download is checked whole before anything is sent: if its files would
// pass what is left it is refused, and nothing of it goes. Afterwards each
// file that was sent counts in full, and so does one that was started and
// then failed or was cancelled, since the receiver may keep what arrived;
// a file the receiver skipped, or one never started, counts nothing. The
// archive the packer made counts as the bytes of its members, not its own
// compressed size and as so many files, and is refused by the packer
// before it is built.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

// A caller's limits per day, kept in the state folder.
struct DailyLimit {
    int64_t bytes = -1;  // -1: no limit
    int64_t files = -1;  // -1: no limit
    std::string state_dir;
    std::string key;  // the caller's, from his alias (caller_state_key)
    bool active() const { return bytes >= 0 || files >= 0; }
};

// What a caller has taken on one day.
struct DailyTaken {
    uint64_t bytes = 0;
    uint64_t files = 0;
};

// The state folder's key for the caller of that alias (the drop file's,
// as shown), which everything kept per caller shares (the day's counts, the
// last call of the new files); callers without one (no drop file) share
// one key.
std::string caller_state_key(const std::string& alias);

// Today's date, the server's local one: "2026-12-25".
std::string local_day();

// What the caller has taken on day; false with error when the state folder
// cannot be read.
bool daily_taken(const DailyLimit& d, const std::string& day, DailyTaken& taken, std::string& error);

// Adds to what the caller has taken on day (a count of another day is
// dropped first); false with error.
bool daily_add(const DailyLimit& d, const std::string& day, const DailyTaken& more, std::string& error);

// Files a caller may download for each one he uploaded.
struct UploadRatio {
    int64_t per_upload = -1;  // -1: no ratio
    int64_t uploads = -1;     // the drop file's counts; -1: not given
    int64_t downloads = -1;
    bool applies() const { return per_upload >= 0 && uploads >= 0 && downloads >= 0; }
};

struct DownloadAllowance {
    int64_t limit = -1;        // bytes per session; -1: no limit
    uint64_t taken = 0;        // bytes counted so far
    uint64_t files_taken = 0;  // files counted so far
    DailyLimit daily;
    UploadRatio ratio;

    // The archive packed last, known by its identity, and the bytes of its
    // members that its download counts as.
    struct Archive {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = -1;
        struct timespec mtime {};
        uint64_t members = 0;
        uint64_t member_files = 0;
    } archive;
    // The packer made no archive and said why (the limit, nothing to pack,
    // a failure); the download that follows is then left quiet.
    bool archive_refused = false;
};

// The row-25 text for a download under --browse-only.
constexpr const char* BROWSE_ONLY_MESSAGE = "Downloads are not offered here.";

// What a file counts as: its size, or the members' bytes for the archive.
uint64_t allowance_charge(const DownloadAllowance& a, const struct stat& st);

// How many files a file counts as: one, or the members for the archive.
uint64_t allowance_files(const DownloadAllowance& a, const struct stat& st);

// Bytes the caller may still take (UINT64_MAX without a limit).
uint64_t allowance_left(const DownloadAllowance& a);

// True when bytes more fit in what is left.
bool allowance_fits(const DownloadAllowance& a, uint64_t bytes);

// Remembers the archive just written at path as counting members bytes
// and member_files files.
void allowance_note_archive(DownloadAllowance& a, const std::string& path, uint64_t members,
                            uint64_t member_files);

// Whether a download of bytes in files fits what the session and the day
// leave; when it does not, message is the caller's line and reason the
// log's.
bool allowance_check(const DownloadAllowance& a, uint64_t bytes, uint64_t files, std::string& message,
                     std::string& reason);

// Counts what a download took against the session and the day; false
// with error when the day's count could not be written.
bool allowance_take(DownloadAllowance& a, uint64_t bytes, uint64_t files, std::string& error);

// What the caller may still take today once pending is counted too, for his
// screen ("12 MB and 3 files left today"); empty without a daily limit or
// when it cannot be read.
std::string daily_left_text(const DownloadAllowance& a, const DailyTaken& pending = {});
