// The one reader of archives: what an archive holds, read through
// libarchive from an open descriptor, within bounds that hold whatever the
// archive's own records claim.
//
// Every format libarchive reads natively is taken (ZIP and Zip64, 7-Zip,
// RAR and RAR5, LHA, tar with gzip, bzip2, xz, lzma, zstd, lz4, compress
// or lzip around it, cab, ISO 9660, ar, cpio, xar); a filter that would
// need an outside program is left out, so no program ever runs on a
// caller's file. Whether a file is an archive is libarchive's bid on its
// content, never its name.
//
// Bounds, each ending the read with what was read so far and the reason:
//   - members: the first max_listed are kept; past them members are only
//     counted, up to max_counted;
//   - header bytes: what libarchive reads while it looks for the next
//     member (a ZIP's or 7-Zip's directory, tar headers) is at most
//     max_header_bytes, so a directory that claims hundreds of megabytes
//     costs no more than that;
//   - text: members the caller wants (FILE_ID.DIZ, READMEs) are read up to
//     max_text_each bytes each and max_text_total in all (and at most
//     max_texts of them), however far they
//     expand; the rest of a member is skipped, never decompressed into
//     memory;
//   - time: deadline from the start, and the stop check, both asked inside
//     libarchive's reads (one every READ_BLOCK bytes of the file), so a
//     hang-up or an endless stream ends the read within a block's work;
//   - memory: the process's resident memory may grow by max_memory during
//     the read, asked at each block too. The bounds above keep
//     libarchive's own state small for every format but one case: its
//     LZMA decoders (xz, lzma and lzip streams, 7-Zip's solid blocks) run
//     without a memory limit and fill a dictionary as large as the
//     archive says (up to 4 GiB) as they unpack, which only this bound
//     stops.
// Member data is never written anywhere; nested archives are only named.
// Memory: the listed members' names (each cut at MAX_MEMBER_NAME bytes),
// the texts, and libarchive's own state, which the header bound keeps
// small.
//
// A ZIP whose directory cannot be read within the bounds (or at all, as in
// a ZIP cut short) is read a second time from its members' own headers,
// front to back, so it is listed as far as those go.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Bytes of the file handed to libarchive at a time: the stop check and the
// deadline are asked once a block.
constexpr size_t READ_BLOCK = 16 * 1024;
// The same while a member's text is unpacked: in a solid 7-Zip block that
// unpacks every member before it, and a block of LZMA can unpack to
// thousands of times its size.
constexpr size_t TEXT_READ_BLOCK = 4 * 1024;
// Bytes of a member's name kept.
constexpr size_t MAX_MEMBER_NAME = 256;

struct ArchiveBounds {
    size_t max_listed = 10000;
    uint64_t max_counted = 1000000;
    uint64_t max_header_bytes = uint64_t{8} << 20;
    size_t max_text_each = 64 * 1024;
    size_t max_text_total = 256 * 1024;
    size_t max_texts = 64;
    std::chrono::milliseconds deadline{5000};
    size_t max_memory = size_t{16} << 20;
};

struct ArchiveMember {
    std::string name;   // as stored, cut at MAX_MEMBER_NAME
    int64_t size = -1;  // -1: not recorded
    time_t mtime = 0;
    bool has_time = false;
    bool folder = false;
    bool encrypted = false;
    bool nested = false;  // itself an archive by its name; never opened
};

// Why a read ended before the archive's end.
enum class ArchiveStop {
    none,          // read to its end
    damaged,       // libarchive could read no further (error says why)
    counted,       // max_counted members seen
    header_bytes,  // max_header_bytes read while looking for members
    deadline,      // out of time
    memory,        // the process took max_memory more than at the start
    stopped,       // the stop check said so
};

struct ArchiveText {
    std::string name;  // the member's name, as stored
    std::string text;  // at most max_text_each bytes, as stored
    bool cut = false;  // the member held more
};

struct ArchiveContents {
    bool is_archive = false;             // libarchive took it as one
    std::string format;                  // "ZIP", "tar (gzip)", "7-Zip", ...
    std::vector<ArchiveMember> members;  // the first max_listed, in stored order
    uint64_t count = 0;                  // members seen, listed or not
    uint64_t bytes = 0;                  // their sizes, added up
    std::vector<ArchiveText> texts;      // the wanted members' texts, in stored order
    ArchiveStop stop = ArchiveStop::none;
    std::string error;  // libarchive's words for a damaged archive (outside text)
};

// What to read besides the list.
struct ArchiveWants {
    bool list = true;  // keep the members (else only count them)
    // Whether a member's text is wanted; null: none. Texts stop being read
    // once max_text_total is reached.
    std::function<bool(std::string_view name)> text;
    // Stop at the first text read (the files list needs one FILE_ID.DIZ).
    bool first_text_only = false;
};

// Reads the archive open as fd from its start (fd stays open and its
// offset is left anywhere). stop, when given, is asked inside the reads.
ArchiveContents read_archive(int fd, const ArchiveBounds& bounds, const ArchiveWants& wants,
                             bool (*stop)() = nullptr);

// Whether a member's name says it is itself an archive (.ZIP, .7Z, .TGZ,
// ...), so that it is named and not opened.
bool archive_name(std::string_view name);
