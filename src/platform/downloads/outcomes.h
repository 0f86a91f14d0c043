// What became of each file offered to the caller: one line in the download
// log each, and the bytes of those that went out counted against the
// session's allowance.
//
// A download works on a list of Outgoing records, one per file in the
// order asked for, which the sender fills in as it goes; the menu function
// then records them all at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/downloads/child_errors.h"
#include "platform/downloads/child_process.h"
#include "platform/downloads/file_events.h"
#include "platform/downloads/listed_files.h"

struct Outgoing {
    std::string dos_path;
    std::string real_path;
    uint64_t bytes = 0;         // its size when it was looked at
    uint64_t charge = 0;        // what it counts as against the allowance, sent whole
    uint64_t files = 1;         // how many files it counts as (the archive: its members)
    uint64_t resumed_from = 0;  // the receiver continued its partial copy here
    FileResult result = FileResult::failed;
    std::string reason = "not sent";
    bool started = false;  // it went out, in full or in part: it counts
};

// Why a download could not go ahead: the errno of the step that failed (0
// when none applies) and what could not be done. The caller's message and
// each file's log reason are both made from it, so the two tell one story.
struct DownloadFailure {
    int error = 0;
    std::string text;  // "cannot make a folder in the work directory"
};

// For the log: "cannot make a folder in the work directory: Permission denied".
std::string failure_reason(const DownloadFailure& f);

// For the caller: "Download failed (Permission denied): cannot make a
// folder in the work directory."
std::string failure_message(const DownloadFailure& f);

// The records for files, each looked at through the DOS view for its size.
std::vector<Outgoing> outgoing_files(const MenuServices& s, const std::vector<ResolvedFile>& files);

// Sets one outcome on every record from first on.
void settle_all(std::vector<Outgoing>& files, size_t first, FileResult result, const std::string& reason,
                bool started);

// True when the files fit in what the caller may still take; otherwise the
// caller is told how much is left and every file is marked refused.
bool check_allowance(const MenuServices& s, std::vector<Outgoing>& files);

// Sets the outcome of files handed to a download command, in the order it
// was given them, from how it ended and what it wrote on standard error:
// all sent when it succeeded (but those sz says the receiver skipped
// before it took any of their data; one skipped after that went, and is
// sent and counted);
// when it failed or was stopped, those sz started before its last one were
// sent and that one and the rest share the failure: cancelled when the host
// stopped it or sz met the receiver's cancel, failed otherwise. A command
// that is not sz tells nothing per file. wire_names are the links sz was
// given ("1/readme.txt").
// A transfer that looks_rewritten fails with REWRITTEN_REASON; escaped
// tells whether sz escaped control characters.
void settle_command(std::vector<Outgoing*>& files, const std::vector<std::string>& wire_names, bool sz,
                    const std::string& program, const ChildResult& result, const ErrorReport& report,
                    bool escaped = false);

// True when a failed transfer bears the mark of a connection that changes
// bytes on the way (a relay that turns LF into CR LF): sz did not escape
// control characters, no file went whole, and the receiver called it off
// (sz met its cancel, or the host counted its Ctrl-X run) within the first
// REWRITE_EARLY bytes, as rz does once the CRCs keep failing. A caller who cancels at once looks the same, so the words for
// it say "seems".
constexpr uint64_t REWRITE_EARLY = 64 * 1024;
bool looks_rewritten(const ErrorReport& report, const ChildResult& result, bool escaped);

// The log's reason, and the caller's line, for such a transfer.
constexpr const char* REWRITTEN_REASON =
    "the connection seems to change bytes on the way (add --zmodem-escape)";
constexpr const char* REWRITTEN_MESSAGE =
    "Download failed: the line seems to alter bytes. Sysop: try --zmodem-escape.";

// One line on what a download sent: "Sent 5 files, 256 KB." when all went,
// else "Sent 3 of 5 files; 2 cancelled." with each other outcome counted.
std::string sent_line(const std::vector<Outgoing*>& files);

// line with what the caller may still take today after it ("Sent 2 files,
// 1 MB. 12 MB left today."), where that fits on the row and a daily limit
// is kept; the files started count as taken, not yet recorded.
std::string with_day_left(const MenuServices& s, const std::string& line,
                          const std::vector<Outgoing*>& files);

// Logs each record and counts those started against the allowance, the
// day's included, each but the part the receiver already had; a day's
// count that cannot be written is logged with the first file counted.
void record_outcomes(const MenuServices& s, const std::vector<Outgoing>& files);
