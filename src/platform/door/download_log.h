// The download log: one line of text per event, for the sysop to read and
// for his scripts to parse. A line is
//
//   TIME node=N session=S pid=P alias="..." EVENT KEY=VALUE ...
//
// TIME is the local time with its offset (2025-03-01T14:02:07+01:00). S is
// 16 hex digits drawn at random for the session, so it names one session
// however long the log (a pid is soon used again); the alias is the
// caller's, from the drop file ("" without one), on every line, so a script
// needs no join to tell who took what. A
// value is a bare word (a number, or one of the fixed words below) or text
// in double quotes, in which '"', '%', control characters (C0, DEL, C1)
// and bytes that are not UTF-8 are written as %XX, so that percent-decoding
// gives back the exact bytes and nothing in a line can end it, colour a
// terminal or pass for another field. The events:
//
//   start name="..." connection=KIND
//   file result=RESULT bytes=N dos="..." path="..." [reason="..."]
//        [via=link|web] [remote="ADDRESS"] [range=FIRST-LAST]
//   end reason=WHY [detail="..."]
//   error message="..."
//   warning message="..."
//
// KIND is local, stdio, stdio-telnet, socket or socket-telnet (socket: the
// one DOOR32.SYS names). RESULT is sent, failed, cancelled, refused,
// skipped (the receiver declined it), packed (into TAGLIST.ZIP, whose own
// line follows when it is sent), partial (the download server sent the
// bytes FIRST to LAST of it) or linked (put on a ticket for the download
// server and counted against the allowance then; via=link). The server's
// own lines carry via=web, the ticket's node, session and alias, and the
// address that fetched. An error line is a problem that kept the session
// from starting, a warning one a doubt about the set-up found at the
// start, each in the words standard error has. WHY is left (the caller
// pressed ESC), hang-up, time-up, idle (no key for the idle timeout),
// stopped (a stop signal) or error.
//
// Each line goes out in one write(2); a log file is opened with O_APPEND,
// so the lines of many nodes sharing one file never interleave or cut
// into each other.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/downloads/file_events.h"
#include "platform/unique_fd.h"

// How a file left when not by the door's own download: via "link" for a
// ticket the door wrote, "web" for what the download server sent, with the
// address that fetched it and, for part of a file, the bytes of it sent
// ("500-999"). Empty fields are not written.
struct FileWay {
    std::string via;
    std::string remote;
    std::string range;
};

class DownloadLog {
public:
    // Appends to the file at path, creating it; false with a message for
    // people in error.
    bool open(const std::string& path, std::string& error);
    // Writes to fd, which stays its owner's (standard error).
    void use(int fd) { fd_ = fd; }
    bool enabled() const { return fd_ >= 0; }
    // True when the log is a file of its own, not standard error.
    bool to_file() const { return owned_.valid(); }
    // The node and the caller's alias that go into every line from now on.
    void set_node(int node) { node_ = node; }
    void set_alias(std::string_view alias);
    int node() const { return node_; }
    const std::string& alias() const { return alias_raw_; }
    const std::string& session_id() const { return session_; }
    // The session the lines belong to, for a writer that speaks for a
    // session of another process (the download server, for a ticket's);
    // anything but 1 to 32 hex digits is written as "-".
    void set_session(std::string_view session);

    void session_start(std::string_view name, std::string_view connection);
    void file(const FileEvent& event, const FileWay& way = {});
    void session_end(std::string_view why, std::string_view detail);
    // event: error or warning.
    void startup_note(std::string_view event, std::string_view message);

private:
    void write_line(std::string_view event, const std::string& fields);

    UniqueFd owned_;
    int fd_ = -1;
    int node_ = 0;
    std::string session_ = new_session_id();
    std::string alias_ = "\"\"";  // quoted
    std::string alias_raw_;

    static std::string new_session_id();
};

// text as a quoted value of the log, escaped as above.
std::string log_quoted(std::string_view text);
