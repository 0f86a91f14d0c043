// What the viewer shows for an archive: instead of its bytes, a text the
// host writes, read by the browser as any text file is, so its pager, its
// line index and its search work on it unchanged.
//
//   Archive: GAMES.ZIP
//   Size:    1,234,567 bytes
//   Format:  ZIP
//
//            Size  Date              Name
//   -------------  ----------------  ------------------------------------------
//           2,345  2026-12-20 14:03  FILE_ID.DIZ
//          <dir>   2026-12-20 14:03  DOCS/
//          12,000  2026-12-20 14:03  DOCS/a name too long for one line wraps
//                                      onto the next, indented
//
//   3 members, 14,345 bytes.
//
//   ===== FILE_ID.DIZ =====
//   the member's text
//
// The real name, size and format; one line per member in stored order with
// its size, date (local time) and name, names as plain ASCII (UTF-8 as its
// nearest ASCII, code page 437 likewise), every line at most 79 columns,
// encrypted members and archives inside marked as such; the totals, and a
// line saying where and why reading stopped when it did; then the texts of
// FILE_ID.DIZ (first) and the READMEs, .NFO, .DIZ and .TXT members, each
// under a header line, as far as the reader's bounds allow. Everything is
// read within the bounds of archive_reader.h. ARJ, which libarchive does
// not read, is told by its mark and shown as an archive that Varok cannot
// open: no free lister of it is fit to run on a caller's file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/files/archive_reader.h"

// The widest line the listing writes.
constexpr size_t ARCHIVE_LINE = 79;

// Whether a member's text is shown after the listing: FILE_ID.DIZ, a
// README, or a .NFO, .DIZ or .TXT member.
bool archive_text_shown(std::string_view name);

// The listing of contents, read from a file named real_name of size bytes,
// with CR LF line ends.
std::string archive_listing(const std::string& real_name, int64_t size, const ArchiveContents& contents,
                            const ArchiveBounds& bounds);

// What is shown for an ARJ archive, which the reader cannot open: its
// name, size and format, and that it cannot be opened.
std::string arj_listing(const std::string& real_name, int64_t size);

// The stream the browser reads when it opens the file at DOS path for
// viewing, raw being that file just opened and not yet read: raw itself
// when its content is no archive; else a stream of its listing (held in
// memory, never on disk), with raw closed. stop is asked inside the read.
FILE* archive_view_open(FILE* raw, const char* path, bool (*stop)() = nullptr,
                        const ArchiveBounds& bounds = ArchiveBounds());
