// Where a caller's list of new files counts from: the caller's last call.
//
// DOOR.SYS tells it when the BBS gives one (its last-call date, and the
// time of that call in a 52-line file). Otherwise the state folder keeps a
// pointer for each caller, keyed by the drop file's alias ("caller ALIAS",
// the key the caller's other lasting figures use; "anonymous" without a
// drop file), as a "last-call SECONDS" line; it is written when the caller
// leaves, with the time this call began, so that files that came during
// the call count at the next. Nodes may read and write one caller's
// pointer at once: the state folder's update is atomic under its lock. A
// first call (no pointer yet, or a state folder that cannot be read)
// counts the last new_files_days days. The state folder is not made here:
// the package and its units make it, and a door run without one notes no
// call.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/door/dropfile.h"
#include "platform/door/options.h"

// The state folder's key of a caller's pointer.
std::string new_files_key(const DropFile* drop);

// When the list counts from, in nanoseconds since the epoch, and that time
// as the list's header gives it ("2026-12-01 18:30"); call_start is when
// this call began (seconds since the epoch).
struct NewFilesSince {
    int64_t since_ns = 0;
    std::string text;
};
NewFilesSince new_files_since(const Options& options, const DropFile* drop, time_t call_start);

// Notes call_start as the caller's last call; false with error set when the
// state folder is not there or cannot be written.
bool note_last_call(const Options& options, const DropFile* drop, time_t call_start, std::string& error);
