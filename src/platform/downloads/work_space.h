// Room on the work folder's file system for what a download writes there:
// the copies of the files as checked (fixed_view.h) and TAGLIST.ZIP.
//
// Every node's work folder may share one file system (by default /tmp), and
// a download's copies stay there for as long as its transfer runs. So
// before each copy, and before the archive is packed, the room left is
// looked at afresh: what is written must leave a reserve free for everyone
// else, the sysop's --work-reserve or, by default, a tenth of the file
// system or 1 GiB, whichever is less. Whatever happens between the look
// and the write (another node's copy) is still met by the write's own
// failure, as before; the reserve keeps that rare.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The default reserve for a file system of fs_bytes.
uint64_t default_work_reserve(uint64_t fs_bytes);

// Why bytes more do not fit in dir's file system with the reserve kept
// (reserve: bytes, or -1 for the default); none when they fit, or when the
// file system cannot be looked at (the write then tells). The text is for
// the caller and the log alike: "the server is short of space (40 MB
// needed, 12 MB free)".
std::optional<std::string> work_space_short(const std::string& dir, int64_t reserve, uint64_t bytes);
