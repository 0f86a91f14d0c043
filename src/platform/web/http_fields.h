// The HTTP fields the download server reads and writes for a file: the
// Range it honours, the names, dates and tags it answers with.
//
// One range of bytes is honoured ("bytes=A-B", "bytes=A-", "bytes=-N");
// several at once, another unit or anything malformed is answered with the
// whole file, as RFC 9110 allows. A range that starts beyond the file's end
// is unsatisfiable (416). If-Range that matches neither the ETag nor the
// date leaves the Range unread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

struct ByteRange {
    enum Kind { whole, part, unsatisfiable } kind = whole;
    uint64_t first = 0;  // part: the bytes first to last, both in the file
    uint64_t last = 0;
};

// The range a Range field asks of a file of size bytes (null: no field).
ByteRange parse_range(const char* field, uint64_t size);

// "Sun, 06 Nov 1994 08:49:37 GMT" for a time in seconds since the epoch.
std::string http_date(time_t when);

// A strong tag for a file as it was checked: its inode, size and time.
std::string file_etag(uint64_t ino, uint64_t size, const struct timespec& mtime);

// True when an If-Range field lets a Range through for a file with this
// tag and date (null: no field, so it does).
bool if_range_allows(const char* field, const std::string& etag, const std::string& date);

// Content-Disposition for a download named name (UTF-8): attachment with
// RFC 6266's filename* and, for clients that read only the plain filename,
// the name itself with quotes, backslashes, '%' and controls as '_'.
std::string content_disposition(std::string_view name);

// name percent-encoded for one segment of a URL path.
std::string url_segment(std::string_view name);

// text with the five characters HTML gives meaning escaped.
std::string html_escaped(std::string_view text);
