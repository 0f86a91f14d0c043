// The streams the browser reads and writes through the seam's dos_open.
//
// The browser's long loops (the viewer's index build and its search) read a
// file block after block and never ask for a key, so they would not notice
// the end of the session. Each stream the browser gets therefore asks the
// session on every read whether it is over, and from then on its reads fail
// as a read error does: the loops stop at once, and the next key read ends
// the session.
//
// A stream may also carry a bound on what may be written through it (the
// viewer's line index, VIEW.PTR): a write that would pass the bound writes
// up to it and fails, as a full disk does. When the index cannot grow, by
// the bound or by a failed write (a full disk, a file-size limit), the
// caller is told once how many lines the pager can show; so is he when the
// file indexed is longer than the index can describe.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/files/text_view.h"

// What a stream is watched for.
struct StreamRules {
    bool (*session_over)() = nullptr;  // null: never over
    // Bytes that may be written through the stream in all; larger files
    // are cut short at a multiple of the 8-byte index record.
    uint64_t write_limit = UINT64_MAX;
    // Tells the caller, once, how many lines the pager can show after the
    // index stopped growing; null: nothing is told.
    void (*tell)(const std::string& text) = nullptr;
    // Called once the browser has closed the stream; null: nothing is.
    void (*closed)() = nullptr;
    // The watched stream the index describes (null: none). When that file
    // was found to go on past the 2^31 - 1 bytes the index's offsets reach,
    // the caller is told at the index's close how many lines can be shown.
    const FILE* indexed = nullptr;
    // Called at each read (null: nothing): long work that reads, the index
    // build or a search, lets the host show what the browser drew.
    void (*working)() = nullptr;
};

// Wraps a stream that dosfs_open gave with mode (and takes it over) into one
// that keeps the rules; null, with the stream closed, when that is not
// possible. A text view's stream is read through its view (text_view.h).
FILE* watch_stream(FILE* opened, const char* mode, const StreamRules& rules,
                   const TextViewIo* view = nullptr);

// Closes every watched stream still open: those the browser would have
// closed itself had the session not ended inside the viewer.
void close_watched_streams();

// Whether the browser opens path as its line index: the bare name VIEW.PTR
// in the work folder.
bool is_view_index(const char* path);

// The most VIEW.PTR may take when the sysop set no bound: 256 MiB, or a
// quarter of the free space of the folder dir when that is less, but never
// less than 64 KiB (a full disk then stops the index itself).
uint64_t automatic_view_index_limit(const char* dir);
