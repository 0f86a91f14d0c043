// Downloads by link: the files, as they are checked now, put on a ticket in
// the spool for the web download server, and the caller shown the link.
//
// Each file is opened through the DOS view and its size, time, device and
// inode are what the ticket holds; one that changed since the download was
// checked, or cannot be read, is left off and its record says why. A file
// the server would not find on its drive by its real path, as it opens
// them (MenuServices::open_real), is copied into the spool as checked and
// named there: the work folder's archive (Z's TAGLIST.ZIP), private to the
// session and gone when it ends, and the host's files list. The files on the ticket are linked: counted
// against the allowance now, whatever is fetched later.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/downloads/listed_files.h"
#include "platform/downloads/menu_services.h"
#include "platform/downloads/outcomes.h"

// The caller's choice on row 25 after D or Z, where links are offered.
inline constexpr const char* LINK_QUESTION = "Send by [Z]MODEM or as a [L]ink? ";

// 0 once the ticket is written and the link shown, 1 otherwise (the
// caller told why).
int16_t send_by_link(const MenuServices& s, const std::vector<ResolvedFile>& files,
                     std::vector<Outgoing>& out);
