// Sending files with the download command: the door's default sz, or the
// sysop's --download-command. A download command never sees a real path:
// each file is opened through the DOS view before it starts and copied as
// it was checked (fixed_view.h; the work folder's own files, which nothing
// else writes, go as they are), and the descriptor is held,
// inherited by the command (exactly those descriptors beyond 0-2 are), and
// named in a fresh hidden folder of the work directory by a link "N/NAME"
// to /proc/self/fd/<descriptor>, NAME being the file's real name made safe
// (wire_names.h), or its 8.3 name, and never a name another file of the
// download goes by; the command runs in that folder, which is removed with
// everything in it once the command has ended. So a file swapped for a
// link, a FIFO or anything else once the list was made is never what it
// reads, and a file that grows is read only as far as it was checked.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/downloads/listed_files.h"
#include "platform/downloads/outcomes.h"

// What the caller reads when no ZMODEM receiver answered sz in time.
inline constexpr const char* NO_ZMODEM_MESSAGE =
    "The terminal did not start a ZMODEM download; downloads need ZMODEM.";

// What the caller reads when sz showed no progress for the stall timeout.
inline constexpr const char* STALLED_MESSAGE = "The download made no progress and was stopped.";

// Sends the files with the download command; 0 when it succeeded. out holds
// a record for each file, whose outcome is set here. Before sz starts, the
// caller is told to start the ZMODEM download and how to cancel it; a
// transfer the caller cancelled is told as that, one whose receiver never
// answered within 10 s is stopped and told so, as is one that showed no
// progress for the stall timeout (DownloadSettings), and once the command has
// ended the caller reads what was sent (sent_line). What the caller's side
// sends after the command ended never acts as keys (MenuServices::watch_line).
// no_receiver, when given, says whether sz was stopped for want of an
// answer, so that nothing went; the caller is then not told so here, as
// what to do instead follows at once.
int16_t send_with_command(const MenuServices& s, const std::vector<ResolvedFile>& files,
                          std::vector<Outgoing>& out, bool* no_receiver = nullptr);
