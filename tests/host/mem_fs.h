// An in-memory DOS file system for the test host.
//
// Drives by letter, each a tree of directories and files with their
// attribute bytes and contents, filled by the test. Model and invariants:
// - Entries of a directory come back from the search in the order the test
//   (or the module, by creating a file) added them; nothing is sorted.
// - Names are matched without regard to case, as DOS does; the search
//   returns them as they were added.
// - The search returns ordinary files always, directories only when the
//   mask has 0x10, and never an entry marked hidden (0x02), system (0x04) or
//   volume label (0x08). Directories carry their own attribute byte, so a
//   test can add one with 0x30 or 0x11.
// - With dot_entries set, every directory but a root returns "." and ".."
//   first, as DOS does.
// - A search stays open from a successful find_first until find_close, even
//   after find_next reported the end; a find_first that finds nothing leaves
//   none open. open_searches() shows what the module failed to close.
// - Files open as real FILE* streams (fopencookie) over the file's bytes:
//   "rb" reads, "wb" creates or truncates; seek and tell work on both; a
//   file's failing_reads make its next reads fail. No
//   file grows past write_limit bytes: a write past it writes up to it and
//   fails, as on a full disk.
// - A path without a drive, or with a drive and no backslash after the
//   colon, is relative to current_dir (A:\ unless the test changes it); a
//   drive other than current_dir's has its root as its current directory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

struct MemNode {
    std::string name;  // as added; a root's is "X:"
    uint8_t attr = 0;
    std::string content;
    // What the search reports as the size when not negative, so that a test
    // can show a huge file without holding its bytes.
    int64_t reported_size = -1;
    // The next this many reads of the file, through any stream, fail with
    // EIO: a read error that passes, as a flaky disk or network gives.
    int failing_reads = 0;
    std::vector<std::shared_ptr<MemNode>> children;  // in the order added

    bool is_dir() const { return (attr & DOS_ATTR_DIRECTORY) != 0; }
};

class MemFs {
public:
    MemFs();
    ~MemFs();
    MemFs(const MemFs&) = delete;
    MemFs& operator=(const MemFs&) = delete;

    // Drive letter's root; drive A: exists from the start.
    MemNode& add_drive(char letter);
    // Adds a directory, and any missing parent directories (attribute 0x10)
    // and drive on the way; an existing one is returned unchanged.
    MemNode& add_dir(std::string_view path, uint8_t attr = DOS_ATTR_DIRECTORY);
    // Adds a file, or replaces the content and attribute of an existing one.
    MemNode& add_file(std::string_view path, std::string_view content = "", uint8_t attr = DOS_ATTR_ARCHIVE);
    // The node a path names, or null.
    MemNode* find(std::string_view path);
    bool exists(std::string_view path) { return find(path) != nullptr; }
    // A file's bytes; a test failure and "" when there is no such file.
    std::string content(std::string_view path);
    // The path made absolute and tidy ("A:\VIEW.PTR"); "" when it is not a
    // DOS path.
    std::string absolute(std::string_view path) const;

    std::string current_dir = "A:\\";
    bool dot_entries = false;
    size_t write_limit = SIZE_MAX;

    // The seam's file-system services.
    int16_t find_first(const char* pattern, uint8_t attr_mask, DosFind* find);
    int16_t find_next(DosFind* find);
    void find_close(DosFind* find);
    FILE* open(const char* path, const char* mode);

    int open_searches() const { return static_cast<int>(searches_.size()); }
    int open_files() const { return static_cast<int>(streams_.size()); }
    // Closes every search and stream still open (after a test ended in the
    // middle of the module's work).
    void close_all();

    struct Search;
    struct Stream;
    void stream_closed(Stream* s) { streams_.erase(s); }

private:
    std::shared_ptr<MemNode> resolve(std::string_view path);
    std::shared_ptr<MemNode> add_path(std::string_view path, uint8_t attr, bool is_dir);

    std::vector<std::shared_ptr<MemNode>> drives_;  // index letter - 'A'
    std::set<Search*> searches_;
    std::set<Stream*> streams_;
};

// DOS wildcard match of one 8.3 name ("*.*", "*.TXT", "A?.C"), any case.
bool dos_name_matches(std::string_view pattern, std::string_view name);
bool dos_iequal(std::string_view a, std::string_view b);

// DOS error codes the search returns.
constexpr int16_t DOS_PATH_NOT_FOUND = 3;
constexpr int16_t DOS_NO_MORE_FILES = 18;
