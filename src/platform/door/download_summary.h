// The session's downloads, summed up for the BBS: a small text file written
// when the session ends (--summary), for scripts that count what callers
// took. One line per file that reached the caller, then the total:
//
//   HOW BYTES PATH
//   total FILES BYTES
//
// HOW is zmodem (sz, the door's default), command (the sysop's download
// command), copy (local mode), link (put on a ticket for the download
// server, which counts it as taken then) or zip (a member of TAGLIST.ZIP,
// listed once the archive was sent, under its own path and size; the
// archive itself is not a line). PATH is the real path, last on the line so that blanks need
// no quoting; '%' and control characters in it are written %XX, so a line
// never breaks and percent-decoding gives back the exact bytes.
//
// The file is written whole to a temporary name beside it and renamed over
// it, so a script never reads half of one; a session with no downloads
// writes "total 0 0".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/downloads/file_events.h"

class DownloadSummary {
public:
    // how: the word for files sent directly (zmodem, command or copy).
    explicit DownloadSummary(std::string how = "zmodem") : how_(std::move(how)) {}

    // Takes in one file event of the download log.
    void note(const FileEvent& event);

    // The file's text.
    std::string text() const;

    // Writes the text to path; false with a message for people.
    bool write(const std::string& path, std::string& error) const;

private:
    struct Line {
        std::string how;
        uint64_t bytes;
        std::string path;
    };
    std::string how_;
    std::vector<Line> taken_;
    std::vector<Line> packed_;  // the last archive's members
    bool packing_ = false;      // the last event was a member packed
};
