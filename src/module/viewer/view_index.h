// VIEW.PTR: one 8-byte record (offset, length; signed 32-bit little-endian)
// per line of the viewed file. The file is cut at every carriage return,
// which belongs to no line; there is always one line after the last one.
#pragma once

#include <cstdint>
#include <cstdio>

#include "list/list_view.h"

int16_t build_viewer_index(FILE* viewed);
// Bit k is set when p[k] is a carriage return, for the 64 bytes at p: with
// the machine's vector compare where it has one (SSE2), else the portable
// scan, which is always built so that the two can be checked against each
// other.
uint64_t carriage_returns(const uint8_t* p);
uint64_t carriage_returns_portable(const uint8_t* p);
// Makes the two streams the ones lines are fetched from (both null once the
// pager has closed them); every fetch goes through their block readers, so
// a stream is read through them only after this call.
void attach_viewer_streams(FILE* index_stream, FILE* viewed_stream);
// Fills buffer (maximum + 1 bytes) with at most maximum bytes of the line and
// a NUL; a line past the last record reads as empty. Returns the bytes read.
int32_t read_viewer_line(char* buffer, ListIndex line, int16_t maximum);
// The offset and length of line's record; false when VIEW.PTR has none
// (or it cannot be read).
bool read_viewer_record(ListIndex line, int64_t& offset, int32_t& length);
// The line among first..last (first at most last) whose record holds the
// viewed file's byte at offset: the last one starting at or before it.
ListIndex viewer_line_at(int64_t offset, ListIndex first, ListIndex last);
// Where, between the viewed file's offsets from and to (from a line's
// start), the length bytes of upper (upper case, no carriage return) first
// lie within the first `window` bytes of their line and before any NUL in
// it, the file's letters read as upper case; -1 when nowhere, or when a
// read failed (viewer_read_error tells why). The file is read once, front
// to back, a block at a time.
int64_t find_in_windows(int64_t from, int64_t to, const uint8_t* upper, int32_t length, int32_t window);
// Why a fetch since the last clear could not read VIEW.PTR or the viewed
// file (an errno value), 0 when every read worked; a failed read leaves
// its line short or empty.
int viewer_read_error();
void clear_viewer_read_error();
int64_t file_size(FILE* stream);
// The number of lines the open index describes, at most the largest index.
ListIndex viewer_line_count(FILE* index_stream);
