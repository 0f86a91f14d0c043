// The line index of the viewed file.
//
// The build reads the file in blocks and finds the carriage returns 64
// bytes at a time (a vector compare with SSE2, memchr without), writing
// records through a block of its own; memory does not grow with the file.
// Offsets in VIEW.PTR are signed 32-bit, so the index covers the first
// 2^31 - 1 bytes: every line that starts below 2^31 has its record, the
// last one cut at 2^31 - 1. A read error stops the build where it is,
// keeping the records written. A failed write (a full disk, or all the host
// lets VIEW.PTR take) ends the build too: the records that reached VIEW.PTR
// are the first lines, with no gap.
//
// The pager fetches every line it draws through one block reader on
// VIEW.PTR and one on the viewed file: a page reads each stream a block at
// a time instead of seeking twice per line.
//
// The search does not fetch lines: it reads the viewed file front to back
// in large blocks, looks for the string in the bytes themselves (a vector
// compare of its first and last byte, then the whole string) and weighs
// only the places found against their line's rules, the line's start found
// by the carriage return before it. Only a hit is mapped to its line, by
// halving over VIEW.PTR's records. A file the host decodes on the way (a
// text view) is then decoded once per search, never again after a seek.
#include "viewer/view_index.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform.h"
#include "screen/prompt.h"
#include "screen/window.h"
#include "state.h"

namespace {

void put_le32(uint8_t* p, int32_t value)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &value, sizeof value);
    } else {
        uint32_t v = static_cast<uint32_t>(value);
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
        p[3] = static_cast<uint8_t>(v >> 24);
    }
}

int32_t get_le32(const uint8_t* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

void flush_records(IndexWriter& w)
{
    if (w.count > 0 && !w.failed)
        w.failed = std::fwrite(w.records, VIEWER_RECORD_SIZE, static_cast<size_t>(w.count), w.out) !=
                   static_cast<size_t>(w.count);
    w.count = 0;
}

void write_record(IndexWriter& w, int32_t offset, int32_t length)
{
    uint8_t* p = w.records + w.count * VIEWER_RECORD_SIZE;
    put_le32(p, offset);
    put_le32(p + 4, length);
    if (++w.count >= INDEX_RECORDS_PER_WRITE)
        flush_records(w);
}

}  // namespace

uint64_t carriage_returns_portable(const uint8_t* p)
{
    uint64_t mask = 0;
    for (const void* hit = std::memchr(p, '\r', 64); hit != nullptr;) {
        int k = static_cast<int>(static_cast<const uint8_t*>(hit) - p);
        mask |= uint64_t{1} << k;
        hit = k < 63 ? std::memchr(p + k + 1, '\r', static_cast<size_t>(63 - k)) : nullptr;
    }
    return mask;
}

// Lines are short, so finding every carriage return of a stretch at once
// costs far less than one memchr call per line.
uint64_t carriage_returns(const uint8_t* p)
{
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    uint64_t mask = 0;
    for (int k = 0; k < 4; ++k) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, cr)));
        mask |= static_cast<uint64_t>(bits) << (16 * k);
    }
    return mask;
#else
    return carriage_returns_portable(p);
#endif
}

namespace {

// Writes the records of the lines that end at a carriage return among the
// got bytes of block, which begin at file position `position`. The writer's
// fields are kept in locals: stores through byte pointers would otherwise
// make the compiler reload them for every record.
//
// Lines are short, so a 64-byte stretch holds a few carriage returns, and a
// loop over them would mispredict its end in nearly every stretch. The
// first four records of a stretch are therefore written whether or not it
// has that many (those past its count are written over by the next), and
// only a stretch with more loops.
void index_block(IndexWriter& w, const uint8_t* block, size_t got, int64_t position, int64_t& line_start)
{
    int64_t start = line_start;
    int32_t count = w.count;
    auto put = [&](int32_t at, int64_t from, int64_t cr) {
        uint8_t* p = w.records + at * VIEWER_RECORD_SIZE;
        put_le32(p, static_cast<int32_t>(from));
        put_le32(p + 4, static_cast<int32_t>(cr - from));
    };
    size_t k = 0;
    for (; k + 64 <= got; k += 64) {
        uint64_t mask = carriage_returns(block + k);
        if (mask == 0)
            continue;
        const int64_t base = position + static_cast<int64_t>(k);
        // The next line starts after the stretch's last carriage return:
        // known from the mask alone, so that no stretch waits on the one
        // before it.
        const int64_t next_start = base + 64 - std::countl_zero(mask);
        // The count of the first four by compares, as the machine may have
        // no instruction for a population count; with bit 63 set the
        // lowest bit is found without a test for an empty mask (one that
        // is gives 63, for a record written over later).
        int n = 0;
        int64_t cr[4];
        for (int j = 0; j < 4; ++j) {
            n += mask != 0;
            cr[j] = base + std::countr_zero(mask | uint64_t{1} << 63);
            mask &= mask - 1;
        }
        put(count, start, cr[0]);
        put(count + 1, cr[0] + 1, cr[1]);
        put(count + 2, cr[1] + 1, cr[2]);
        put(count + 3, cr[2] + 1, cr[3]);
        for (int64_t from = cr[3] + 1; mask != 0; mask &= mask - 1) {
            int64_t next = base + std::countr_zero(mask);
            put(count + n++, from, next);
            from = next + 1;
        }
        start = next_start;
        count += n;
        if (count >= INDEX_RECORDS_PER_WRITE) {
            w.count = count;
            flush_records(w);
            count = 0;
        }
    }
    for (; k < got; ++k) {
        if (block[k] == '\r') {
            int64_t cr = position + static_cast<int64_t>(k);
            put(count++, start, cr);
            start = cr + 1;
            if (count >= INDEX_RECORDS_PER_WRITE) {
                w.count = count;
                flush_records(w);
                count = 0;
            }
        }
    }
    w.count = count;
    line_start = start;
}

// Writes one record per carriage return found in the first INT32_MAX bytes,
// and the last line: where the file ends within them, or cut at INT32_MAX.
void index_lines(FILE* viewed, IndexWriter& w)
{
    uint8_t* block = viewer_scan_block;
    int64_t position = 0;  // bytes read so far
    int64_t line_start = 0;
    for (;;) {
        int64_t room = int64_t{INT32_MAX} - position;
        if (room <= 0) {
            // Nothing further can be described by 32-bit offsets. The line
            // that reaches this far starts within them, so it is shown, cut
            // here, rather than lost with the rest. The byte after it is
            // asked for all the same: the host can then tell the caller
            // that the file goes on.
            std::fgetc(viewed);
            write_record(w, static_cast<int32_t>(line_start), static_cast<int32_t>(position - line_start));
            return;
        }
        size_t want = room < VIEWER_SCAN_BLOCK ? static_cast<size_t>(room) : VIEWER_SCAN_BLOCK;
        size_t got = std::fread(block, 1, want, viewed);
        if (got == 0) {
            if (std::ferror(viewed) == 0)
                write_record(w, static_cast<int32_t>(line_start),
                             static_cast<int32_t>(position - line_start));
            return;
        }
        index_block(w, block, got, position, line_start);
        if (w.failed)
            return;
        position += static_cast<int64_t>(got);
    }
}

// Points the reader at stream, with nothing of it cached yet.
void open_block_reader(BlockReader& reader, FILE* stream)
{
    reader.stream = stream;
    reader.block_start = 0;
    reader.block_length = 0;
    reader.error = 0;
}

// Copies up to count bytes from offset; returns how many were available. A
// reader with no stream attached has none. A read that fails is noted in
// the reader; the stream's error flag is cleared before each read, since
// it stays set once set and would make a later good read look failed.
int32_t read_block_bytes(BlockReader& reader, int64_t offset, uint8_t* out, int32_t count)
{
    if (reader.stream == nullptr)
        return 0;
    int32_t copied = 0;
    while (copied < count) {
        int64_t at = offset + copied;
        if (at < reader.block_start || at >= reader.block_start + reader.block_length) {
            std::fseek(reader.stream, static_cast<long>(at), SEEK_SET);
            std::clearerr(reader.stream);
            errno = 0;
            reader.block_start = at;
            reader.block_length =
                static_cast<int32_t>(std::fread(reader.data, 1, sizeof reader.data, reader.stream));
            if (std::ferror(reader.stream) != 0)
                reader.error = errno != 0 ? errno : EIO;
            if (reader.block_length == 0)
                break;
        }
        int32_t inside = static_cast<int32_t>(at - reader.block_start);
        int32_t n = reader.block_length - inside;
        if (n > count - copied)
            n = count - copied;
        std::memcpy(out + copied, reader.data + inside, static_cast<size_t>(n));
        copied += n;
    }
    return copied;
}

static_assert(SEARCH_KEEP >= LINE_SEARCH_MAX + SEARCH_STRING_MAX + 16,
              "a line's window and a string running on past a block stay in the kept bytes");

constexpr uint8_t upper_of(uint8_t c)
{
    return static_cast<uint8_t>(c - (static_cast<uint8_t>(c - 'a') < 26 ? 32 : 0));
}

// Whether the length bytes at p read as upper once upper-cased.
bool reads_as(const uint8_t* p, const uint8_t* upper, int32_t length)
{
    for (int32_t k = 0; k < length; ++k) {
        if (upper_of(p[k]) != upper[k])
            return false;
    }
    return true;
}

// A string's first and last bytes as the scan compares them: a letter with
// bit 5 set on both sides, so that either case matches, any other byte as
// it is.
struct Probe {
    uint8_t first_set;
    uint8_t first;
    uint8_t last_set;
    uint8_t last;
    int32_t last_at;  // the last byte's place in the string
};

Probe make_probe(const uint8_t* upper, int32_t length)
{
    auto fold = [](uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t{0x20} : uint8_t{0}; };
    uint8_t a = upper[0];
    uint8_t z = upper[length - 1];
    return {fold(a), static_cast<uint8_t>(a | fold(a)), fold(z), static_cast<uint8_t>(z | fold(z)),
            length - 1};
}

// The first place k from `from` to before `limit` (indices into buffer)
// where the string's first and last bytes match; limit when there is none.
// The buffer is readable 16 bytes past limit + last_at.
int64_t maybe_at(const uint8_t* buffer, int64_t from, int64_t limit, const Probe& probe)
{
    int64_t k = from;
#if defined(__SSE2__)
    const __m128i first_set = _mm_set1_epi8(static_cast<char>(probe.first_set));
    const __m128i first = _mm_set1_epi8(static_cast<char>(probe.first));
    const __m128i last_set = _mm_set1_epi8(static_cast<char>(probe.last_set));
    const __m128i last = _mm_set1_epi8(static_cast<char>(probe.last));
    for (; k < limit; k += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + k));
        __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + k + probe.last_at));
        __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, first_set), first),
                                     _mm_cmpeq_epi8(_mm_or_si128(z, last_set), last));
        uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(both));
        if (limit - k < 16)
            bits &= (1u << (limit - k)) - 1;
        if (bits != 0)
            return k + std::countr_zero(bits);
    }
    return limit;
#else
    for (; k < limit; ++k) {
        if ((buffer[k] | probe.first_set) == probe.first &&
            (buffer[k + probe.last_at] | probe.last_set) == probe.last)
            return k;
    }
    return limit;
#endif
}

}  // namespace

int16_t build_viewer_index(FILE* viewed)
{
    IndexWriter& writer = index_writer;
    writer.out = dos_open("VIEW.PTR", "wb");
    writer.failed = false;
    writer.count = 0;
    if (writer.out == nullptr) {
        prompt_key("Unable to create viewer index file, press any key. . .");
        return 1;
    }
    SavedWindow saved;
    save_window(saved, 1, 23, 79, 24);
    show_message("Building viewer index file. . .");
    std::fseek(viewed, 0, SEEK_SET);
    index_lines(viewed, writer);
    flush_records(writer);
    std::fclose(writer.out);
    writer.out = nullptr;
    restore_window(saved);
    return 0;
}

int64_t file_size(FILE* stream)
{
    std::fseek(stream, 0, SEEK_END);
    int64_t size = std::ftell(stream);
    std::fseek(stream, 0, SEEK_SET);
    return size;
}

ListIndex viewer_line_count(FILE* index_stream)
{
    int64_t records = file_size(index_stream) / VIEWER_RECORD_SIZE;
    return records > INT32_MAX ? INT32_MAX : static_cast<ListIndex>(records);
}

void attach_viewer_streams(FILE* index_stream, FILE* viewed_stream)
{
    viewer_index_file = index_stream;
    viewed_file = viewed_stream;
    open_block_reader(viewer_index_reader, index_stream);
    open_block_reader(viewed_reader, viewed_stream);
}

int32_t read_viewer_line(char* buffer, ListIndex line, int16_t maximum)
{
    uint8_t record[VIEWER_RECORD_SIZE];
    buffer[0] = '\0';
    if (read_block_bytes(viewer_index_reader, int64_t{line} * VIEWER_RECORD_SIZE, record,
                         VIEWER_RECORD_SIZE) != VIEWER_RECORD_SIZE)
        return 0;
    int32_t length = get_le32(record + 4);
    if (length > maximum)
        length = maximum;
    if (length < 0)
        length = 0;
    int32_t got =
        read_block_bytes(viewed_reader, get_le32(record), reinterpret_cast<uint8_t*>(buffer), length);
    buffer[got] = '\0';
    return got;
}

bool read_viewer_record(ListIndex line, int64_t& offset, int32_t& length)
{
    uint8_t record[VIEWER_RECORD_SIZE];
    if (line < 0 || read_block_bytes(viewer_index_reader, int64_t{line} * VIEWER_RECORD_SIZE, record,
                                     VIEWER_RECORD_SIZE) != VIEWER_RECORD_SIZE)
        return false;
    offset = get_le32(record);
    length = get_le32(record + 4);
    return true;
}

ListIndex viewer_line_at(int64_t offset, ListIndex first, ListIndex last)
{
    ListIndex low = first;
    ListIndex high = last;
    while (low < high) {
        ListIndex mid = low + (high - low + 1) / 2;
        int64_t at = 0;
        int32_t length = 0;
        if (!read_viewer_record(mid, at, length) || at > offset)
            high = mid - 1;
        else
            low = mid;
    }
    return low;
}

int64_t find_in_windows(int64_t from, int64_t to, const uint8_t* upper, int32_t length, int32_t window)
{
    FILE* stream = viewed_file;
    if (stream == nullptr || length <= 0 || from >= to)
        return -1;
    std::clearerr(stream);
    errno = 0;
    if (std::fseek(stream, static_cast<long>(from), SEEK_SET) != 0) {
        viewed_reader.error = errno != 0 ? errno : EIO;
        return -1;
    }
    const Probe probe = make_probe(upper, length);
    uint8_t* buffer = viewer_scan_block;
    int64_t base = from;  // the file offset of buffer[0]
    int32_t filled = 0;
    int64_t next = from;        // where the next hit may start
    int64_t line_start = from;  // a line's start at or before next
    bool to_line_end = false;   // no hit before the next carriage return
    for (;;) {
        if (filled > SEARCH_KEEP) {
            std::memmove(buffer, buffer + filled - SEARCH_KEEP, SEARCH_KEEP);
            base += filled - SEARCH_KEEP;
            filled = SEARCH_KEEP;
        }
        int64_t want = std::min<int64_t>(VIEWER_SCAN_BLOCK, to - (base + filled));
        size_t got = want > 0 ? std::fread(buffer + filled, 1, static_cast<size_t>(want), stream) : 0;
        if (std::ferror(stream) != 0) {
            viewed_reader.error = errno != 0 ? errno : EIO;
            return -1;
        }
        if (got == 0)
            return -1;
        filled += static_cast<int32_t>(got);
        const int64_t end = base + filled;
        while (next + length <= end) {
            if (to_line_end) {
                const void* cr = std::memchr(buffer + (next - base), '\r', static_cast<size_t>(end - next));
                if (cr == nullptr) {
                    next = end;
                    break;
                }
                next = line_start = base + (static_cast<const uint8_t*>(cr) - buffer) + 1;
                to_line_end = false;
                continue;
            }
            int64_t p = base + maybe_at(buffer, next - base, end - length + 1 - base, probe);
            if (p + length > end) {
                next = p;
                break;
            }
            const uint8_t* at = buffer + (p - base);
            if (!reads_as(at, upper, length)) {
                next = p + 1;
                continue;
            }
            // The line's start: the byte after the last carriage return
            // before the hit, looked for no further back than the window.
            // Where none lies that far back, the line started before its
            // window's reach, as line_start is then further back still.
            const uint8_t* low = buffer + (std::max(line_start, p - window) - base);
            const uint8_t* back = at;
            while (back > low && back[-1] != '\r')
                --back;
            if (back > low || low == buffer + (line_start - base)) {
                line_start = base + (back - buffer);
                if (p + length <= line_start + window &&
                    std::memchr(back, 0, static_cast<size_t>(at - back)) == nullptr)
                    return p;
            }
            // Every later place in this line breaks the same rule.
            to_line_end = true;
            next = p;
        }
    }
}

int viewer_read_error()
{
    return viewer_index_reader.error != 0 ? viewer_index_reader.error : viewed_reader.error;
}

void clear_viewer_read_error()
{
    viewer_index_reader.error = 0;
    viewed_reader.error = 0;
}
