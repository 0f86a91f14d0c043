// The DOS text view of a text file: a read-only stdio stream made with
// fopencookie over the file's descriptor.
//
// The view starts as the file itself: reads go straight from the file into
// the reader's buffer and are only looked over (16 bytes at a time) for the
// first byte the view would change: a tab, a bare line feed, or a byte above
// 127 in a UTF-8 file. Up to there presented and raw offsets agree, so a
// file with none of them (most DOS text files) costs one scan more than a
// plain read. From that byte on the decoder below takes over, its first
// checkpoint at the byte; what lies before it is still read straight.
//
// Whether a file is UTF-8 is decided once, at its first byte above 127: the
// 4 KiB from there must be valid UTF-8. A file that is (today's text) shows
// each character as its nearest ASCII; one that is not (CP437 art,
// Latin-1) keeps those bytes as they are. The decision is part of the
// decoder's state, so decoding from any checkpoint reaches the same one.
//
// The decoder turns raw bytes into presented bytes and always stops between
// two raw bytes; when the room it is given ends inside what a block or a
// byte presents, the rest waits as pending bytes for the next read. Its
// state between two raw bytes is the raw offset, the presented offset, the
// column modulo 8, whether the last raw byte was a carriage return and what
// is known of the file's UTF-8; a
// checkpoint is such a state, taken only where nothing is pending, so
// decoding from any checkpoint gives the same bytes as decoding from the
// start.
//
// A stretch of 64 raw bytes whose only control bytes are line ends and
// which holds nothing to transliterate (the bulk of any text file) goes in
// 16-byte moves, a carriage return written before each bare line feed, and
// its column is counted only when something needs it (a tab, a checkpoint,
// the raw buffer's refill); any other stretch goes byte by byte (a UTF-8
// character at a time). The raw buffer has slack past its data and the fast path
// runs only with room for the widest expansion and one more move, so no
// move reads or writes out of bounds.
#include "platform/files/text_view.h"

#include "platform/files/nearest_ascii.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace {

constexpr int TAB_WIDTH = 8;
constexpr size_t BLOCK = 64;                 // raw bytes the fast path takes at once
constexpr size_t RAW_BUFFER = 64 * 1024;     // raw bytes read at once
constexpr size_t SLACK = 32;                 // readable bytes past the raw data
constexpr size_t SKIP_BUFFER = 64 * 1024;    // presented bytes decoded and dropped at once by a seek
constexpr size_t STREAM_BUFFER = 64 * 1024;  // the stdio buffer of the stream
// Room a fast block needs: every byte a tab, and one 64-byte move past it.
constexpr size_t FAST_ROOM = BLOCK * TAB_WIDTH + BLOCK;
// Raw bytes a fast block needs at hand: a UTF-8 character that starts in it
// may end 3 bytes past it.
constexpr size_t FAST_RAW = BLOCK + 3;
// Bytes from a file's first byte above 127 that decide whether it is UTF-8.
constexpr size_t UTF8_WINDOW = 4096;

// What is known of the file's UTF-8.
enum Utf8 : uint8_t { UTF8_UNKNOWN, UTF8_YES, UTF8_NO };
static_assert(TEXT_PROBE_BYTES <= RAW_BUFFER);

// Whether the viewer draws the byte (32 to 127), which then takes a column.
constexpr bool drawn(uint8_t byte) { return byte >= 32 && byte <= 127; }

// The decoder's state between two raw bytes.
struct Position {
    int64_t out = 0;        // presented offset of the next presented byte
    int64_t raw = 0;        // offset in the file of the next raw byte
    uint8_t column = 0;     // presented column, modulo TAB_WIDTH
    bool after_cr = false;  // the last raw byte was a carriage return
    Utf8 utf8 = UTF8_UNKNOWN;
};

// A Position in 16 bytes: the raw offset shares its word with the column,
// the carriage-return flag and the UTF-8 state.
struct Checkpoint {
    int64_t out;
    uint64_t packed;

    static Checkpoint of(const Position& p)
    {
        return {p.out, static_cast<uint64_t>(p.raw) << 6 | uint64_t{p.utf8} << 4 | uint64_t{p.after_cr} << 3 |
                           p.column};
    }
    Position position() const
    {
        return {out, static_cast<int64_t>(packed >> 6), static_cast<uint8_t>(packed & 7), (packed & 8) != 0,
                static_cast<Utf8>(packed >> 4 & 3)};
    }
};

// The presented form of one raw byte at out; returns how many bytes.
inline size_t expand(uint8_t byte, Position& p, char* out)
{
    size_t n = 1;
    if (byte == '\n') {
        if (!p.after_cr) {
            out[0] = '\r';
            out[1] = '\n';
            n = 2;
        } else {
            out[0] = '\n';
        }
        p.column = 0;
    } else if (byte == '\r') {
        out[0] = '\r';
        p.column = 0;
    } else if (byte == '\t') {
        n = static_cast<size_t>(TAB_WIDTH - p.column);
        std::memset(out, ' ', n);
        p.column = 0;
    } else {
        out[0] = static_cast<char>(byte);
        if (drawn(byte))
            p.column = static_cast<uint8_t>((p.column + 1) % TAB_WIDTH);
    }
    p.after_cr = byte == '\r';
    p.out += static_cast<int64_t>(n);
    p.raw += 1;
    return n;
}

// Bit k of each mask describes byte k of the 64 at s: a line feed, a
// carriage return, any byte from 0 to 13 (control bytes, among them tab,
// line feed and carriage return), any byte above 127, and any byte that is
// either (odd). A block whose low bytes are line ends and that has no high
// byte (or is not UTF-8) needs nothing but bare line feeds turned into
// CR LF. lf and odd come first, as a block of Linux text needs no more:
// the rest is filled in only where odd holds more than line feeds.
struct BlockMasks {
    uint64_t lf = 0;
    uint64_t odd = 0;
    uint64_t cr = 0;
    uint64_t low = 0;
    uint64_t high = 0;
};

#if defined(__SSE2__)
inline uint64_t bits16(__m128i x)
{
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(x)));
}
#endif

BlockMasks block_masks(const uint8_t* s)
{
    BlockMasks m;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i fourteen = _mm_set1_epi8(14);
    for (int k = 0; k < 4; ++k) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * k));
        m.lf |= bits16(_mm_cmpeq_epi8(v, lf)) << (16 * k);
        // Signed, bytes above 127 are below 14 as well.
        m.odd |= bits16(_mm_cmplt_epi8(v, fourteen)) << (16 * k);
    }
#else
    for (size_t k = 0; k < BLOCK; ++k) {
        uint64_t bit = uint64_t{1} << k;
        if (s[k] == '\n')
            m.lf |= bit;
        if (s[k] <= '\r' || s[k] > 127)
            m.odd |= bit;
    }
#endif
    return m;
}

// Fills in the rest of the masks of the 64 bytes at s.
void block_details(const uint8_t* s, BlockMasks& m)
{
#if defined(__SSE2__)
    const __m128i thirteen = _mm_set1_epi8('\r');
    for (int k = 0; k < 4; ++k) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * k));
        m.cr |= bits16(_mm_cmpeq_epi8(v, thirteen)) << (16 * k);
        m.high |= bits16(v) << (16 * k);
    }
    m.low = m.odd & ~m.high;
#else
    for (size_t k = 0; k < BLOCK; ++k) {
        uint64_t bit = uint64_t{1} << k;
        if (s[k] == '\r')
            m.cr |= bit;
        if (s[k] > 127)
            m.high |= bit;
    }
    m.low = m.odd & ~m.high;
#endif
}

// Whether any of the 64 bytes at s is a control byte from 14 to 31.
bool below_32(const uint8_t* s)
{
#if defined(__SSE2__)
    const __m128i fourteen = _mm_set1_epi8(13);
    const __m128i thirty_two = _mm_set1_epi8(32);
    __m128i any = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * k));
        // Signed, bytes above 127 are below 32 as well, and not above 13.
        any = _mm_or_si128(any, _mm_and_si128(_mm_cmpgt_epi8(v, fourteen), _mm_cmplt_epi8(v, thirty_two)));
    }
    return _mm_movemask_epi8(any) != 0;
#else
    for (size_t k = 0; k < BLOCK; ++k) {
        if (s[k] >= 14 && s[k] < 32)
            return true;
    }
    return false;
#endif
}

// Moves 16 bytes, as one unaligned load and store.
inline void move16(char* to, const uint8_t* from) { std::memcpy(to, from, 16); }

// Presents a block of 64 raw bytes whose only control bytes are line ends,
// lf marking the bare line feeds; returns the bytes written (up to
// 32 more may have been overwritten past them). Each 16 bytes with at most
// one line feed, the common case, go without a branch: all 16 moved, the
// carriage return written where the line feed was, the bytes from the line
// feed on moved once more one place further. Without a line feed the second
// move lands past the 16 and is overwritten by the next. The column is left
// to the caller: bytes after the block's last line feed are not counted.
inline size_t present_plain_block(const uint8_t* s, uint64_t lf, char* out)
{
    char* d = out;
    for (size_t chunk = 0; chunk < BLOCK; chunk += 16) {
        const uint8_t* c = s + chunk;
        uint32_t m = static_cast<uint32_t>(lf >> chunk) & 0xffff;
        if (m & (m - 1)) [[unlikely]] {
            size_t from = 0;
            for (; m != 0; m &= m - 1) {
                size_t k = static_cast<size_t>(std::countr_zero(m));
                move16(d, c + from);
                d += k - from;
                *d++ = '\r';
                from = k;
            }
            move16(d, c + from);
            d += 16 - from;
            continue;
        }
        size_t k = static_cast<size_t>(std::countr_zero(m | 0x10000u));  // 16 when none
        move16(d, c);
        d[k] = '\r';
        move16(d + k + 1, c + k);
        d += 16 + (k < 16);
    }
    return static_cast<size_t>(d - out);
}

#if defined(__SSE2__)
// From s + k on (k at least 1), the start of the first 64 bytes that may
// hold a byte the view changes: a tab, a line feed whose byte before is no
// carriage return, or, when they matter, a byte above 127 (bytes 0 to 8
// count too, which only ends the plain reading early). At most n - 64 + 1
// when no whole 64 bytes are left.
using SkipFn = size_t (*)(const uint8_t* s, size_t k, size_t n, bool high_matters);

size_t skip_unchanged_sse2(const uint8_t* s, size_t k, size_t n, bool high_matters)
{
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i below_lf = _mm_set1_epi8('\n');
    for (; n - k >= 64; k += 64) {
        __m128i any = _mm_setzero_si128();
        for (size_t c = 0; c < 64; c += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k + c));
            __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k + c - 1));
            __m128i bare_lf = _mm_andnot_si128(_mm_cmpeq_epi8(before, cr), _mm_cmpeq_epi8(v, lf));
            // Signed, bytes above 127 are below 10 as well.
            __m128i odd = high_matters ? _mm_cmplt_epi8(v, below_lf) : _mm_cmpeq_epi8(v, tab);
            any = _mm_or_si128(any, _mm_or_si128(odd, bare_lf));
        }
        if (_mm_movemask_epi8(any) != 0)
            break;
    }
    return k;
}

#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target("avx2"))) size_t skip_unchanged_avx2(const uint8_t* s, size_t k, size_t n,
                                                           bool high_matters)
{
    const __m256i tab = _mm256_set1_epi8('\t');
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    for (; n - k >= 64; k += 64) {
        __m256i any = _mm256_setzero_si256();
        for (size_t c = 0; c < 64; c += 32) {
            __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + k + c));
            __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + k + c - 1));
            __m256i bare_lf = _mm256_andnot_si256(_mm256_cmpeq_epi8(before, cr), _mm256_cmpeq_epi8(v, lf));
            __m256i odd = high_matters ? _mm256_cmpgt_epi8(lf, v) : _mm256_cmpeq_epi8(v, tab);
            any = _mm256_or_si256(any, _mm256_or_si256(odd, bare_lf));
        }
        if (_mm256_movemask_epi8(any) != 0)
            break;
    }
    return k;
}
#endif

// The widest form the processor has, chosen once.
size_t skip_unchanged(const uint8_t* s, size_t k, size_t n, bool high_matters)
{
#if defined(__GNUC__) && defined(__x86_64__)
    static const SkipFn best = __builtin_cpu_supports("avx2") ? skip_unchanged_avx2 : skip_unchanged_sse2;
#else
    static const SkipFn best = skip_unchanged_sse2;
#endif
    return best(s, k, n, high_matters);
}
#endif

// Reads up to size bytes at offset; the count, or -1 with errno set.
ssize_t pread_full(int fd, void* buf, size_t size, int64_t offset)
{
    ssize_t n;
    do {
        n = pread(fd, buf, size, offset);
    } while (n < 0 && errno == EINTR);
    return n;
}

class TextView {
public:
    TextView(FILE* raw, int64_t spacing, size_t max_checkpoints)
        : raw_file_(raw), fd_(fileno(raw)), raw_(new uint8_t[RAW_BUFFER + SLACK]),
          skip_(new char[SKIP_BUFFER]), spacing_(spacing),
          max_checkpoints_(max_checkpoints < 2 ? 2 : max_checkpoints)
    {
    }
    ~TextView()
    {
        if (raw_file_)
            std::fclose(raw_file_);
    }
    TextView(const TextView&) = delete;
    TextView& operator=(const TextView&) = delete;

    // Takes the file's first block, already read, as the start of the
    // stretch read as it is.
    void take_first_block(const uint8_t* block, size_t length);
    ssize_t read(char* buf, size_t size);
    int seek(int64_t* offset, int whence);
    // Lets the file go without closing it.
    void release() { raw_file_ = nullptr; }
    char* stream_buffer() { return stream_buffer_.get(); }

private:
    int64_t next_out() const { return at_.out - static_cast<int64_t>(pending_length_ - pending_given_); }
    size_t scan_same(const uint8_t* s, size_t n, int64_t offset);
    void end_same();
    void extend_same(int64_t target);
    Utf8 decide_utf8(int64_t offset);
    size_t decode(char* out, size_t room);
    size_t decode_fast(char* out, size_t room);
    void settle_column();
    size_t expand_byte(char* out);
    size_t present_text_block(const uint8_t* s, const BlockMasks& m, char* out);
    std::string_view form_of(uint32_t cp);
    bool refill();
    void take_checkpoint();
    void move_to(int64_t target);

    FILE* raw_file_;
    int fd_;
    // While same_ holds, the file from 0 to same_end_ reads as it is, and
    // at_ is the state at same_end_; same_eof_ tells that same_end_ is the
    // file's end. Once it ends, bytes below same_end_ still read as they
    // are and the decoder starts there.
    bool same_ = true;
    int64_t same_end_ = 0;
    bool same_eof_ = false;
    std::unique_ptr<uint8_t[]> raw_;  // RAW_BUFFER + SLACK bytes
    int64_t raw_start_ = 0;           // file offset of raw_[0]
    size_t raw_length_ = 0;           // raw bytes held
    std::unique_ptr<char[]> skip_;
    std::unique_ptr<char[]> stream_buffer_{new char[STREAM_BUFFER]};
    Position at_;  // after the last raw byte decoded
    // The raw bytes from here to at_.raw are not yet counted in at_.column;
    // the fast path leaves them, and settle_column counts them.
    int64_t column_from_ = 0;
    char pending_[FAST_ROOM]{};  // presented, not yet read
    size_t pending_length_ = 0;
    size_t pending_given_ = 0;
    int64_t pos_ = 0;  // the stream's position: where the next read starts
    bool at_end_ = false;
    bool failed_ = false;
    int error_ = 0;
    std::vector<Checkpoint> checkpoints_;  // by presented offset; the first is where the decoder starts
    // The nearest ASCII of the characters met last, by code point: a text
    // uses few, each many times, and the table is searched by halves.
    struct Form {
        uint32_t cp = 0;  // 0: none yet (a key is 128 or more)
        uint8_t size = 0;
        char text[MAX_ASCII_FORM] = {};
    };
    Form forms_[256];
    int64_t spacing_;
    size_t max_checkpoints_;
};

// Whether the file is UTF-8, judged at its first byte above 127, at offset:
// the same bytes whichever state the decoder reached it from.
Utf8 TextView::decide_utf8(int64_t offset)
{
    char window[UTF8_WINDOW];
    ssize_t n = pread_full(fd_, window, sizeof window, offset);
    if (n <= 0)
        return UTF8_NO;
    return looks_utf8(std::string_view(window, static_cast<size_t>(n))) ? UTF8_YES : UTF8_NO;
}

// Looks over n bytes of the file at offset, read as they are from state
// at_ on; returns how many of them the view leaves as they are (all of
// them, or up to the first it would change), at_ brought past them.
size_t TextView::scan_same(const uint8_t* s, size_t n, int64_t offset)
{
    size_t i = 0;
    while (i < n) {
        // The first byte that may change, 16 at a time.
        size_t k = i;
        bool high_matters = at_.utf8 != UTF8_NO;
        bool after_cr = i == 0 ? at_.after_cr : s[i - 1] == '\r';
#if defined(__SSE2__)
        const __m128i tab = _mm_set1_epi8('\t');
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i cr = _mm_set1_epi8('\r');
        // After the first 16, whole blocks at a time (skip_unchanged).
        bool coarse = false;
        for (; n - k >= 16; k += 16) {
            if (coarse) {
                k = skip_unchanged(s, k, n, high_matters);
                after_cr = s[k - 1] == '\r';
                if (n - k < 16)
                    break;
            }
            coarse = true;
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
            auto bits = [](__m128i x) { return static_cast<uint32_t>(_mm_movemask_epi8(x)); };
            uint32_t crs = bits(_mm_cmpeq_epi8(v, cr));
            uint32_t bare = bits(_mm_cmpeq_epi8(v, lf)) & ~(crs << 1 | uint32_t{after_cr});
            uint32_t changed = bits(_mm_cmpeq_epi8(v, tab)) | bare | (high_matters ? bits(v) : 0);
            if (changed != 0) {
                k += static_cast<size_t>(std::countr_zero(changed));
                break;
            }
            after_cr = (crs >> 15) != 0;
        }
#endif
        for (; k < n; ++k) {
            uint8_t c = s[k];
            if (c == '\t' || (c == '\n' && !(k == 0 ? at_.after_cr : s[k - 1] == '\r')) ||
                (c > 127 && high_matters))
                break;
        }
        // The column after the bytes left as they are: drawn bytes since the
        // last line end among them.
        if (k > i) {
            size_t line = k;
            while (line > i && s[line - 1] != '\n' && s[line - 1] != '\r')
                --line;
            unsigned column = line > i ? 0 : at_.column;
            for (size_t j = line; j < k; ++j)
                column += drawn(s[j]);
            at_.column = static_cast<uint8_t>(column % TAB_WIDTH);
            at_.after_cr = s[k - 1] == '\r';
        }
        i = k;
        if (i == n)
            break;
        if (s[i] > 127 && at_.utf8 == UTF8_UNKNOWN) {
            at_.utf8 = decide_utf8(offset + static_cast<int64_t>(i));
            if (at_.utf8 == UTF8_NO) {
                at_.after_cr = false;
                ++i;
                continue;
            }
        }
        break;
    }
    at_.raw = at_.out = offset + static_cast<int64_t>(i);
    return i;
}

// The file stops reading as it is at same_end_: the decoder starts there.
void TextView::end_same()
{
    same_ = false;
    at_.raw = at_.out = same_end_;
    checkpoints_.assign(1, Checkpoint::of(at_));
    column_from_ = at_.raw;
    raw_start_ = at_.raw;
    raw_length_ = 0;
    pending_length_ = pending_given_ = 0;
    at_end_ = false;
}

void TextView::take_first_block(const uint8_t* block, size_t length)
{
    size_t same = scan_same(block, length, 0);
    same_end_ = static_cast<int64_t>(same);
    if (same < length)
        end_same();
    else if (length < TEXT_PROBE_BYTES)
        same_eof_ = true;
}

// Looks over the file as it is up to target (or its end), as far as it
// reads as it is.
void TextView::extend_same(int64_t target)
{
    while (same_ && !same_eof_ && same_end_ < target) {
        ssize_t n = pread_full(fd_, skip_.get(), SKIP_BUFFER, same_end_);
        if (n < 0) {
            failed_ = true;
            error_ = errno;
            return;
        }
        if (n == 0) {
            same_eof_ = true;
            return;
        }
        size_t same =
            scan_same(reinterpret_cast<const uint8_t*>(skip_.get()), static_cast<size_t>(n), same_end_);
        same_end_ += static_cast<int64_t>(same);
        if (same < static_cast<size_t>(n))
            end_same();
    }
}

// Reads the raw bytes from at_.raw on; false at the end of the file or on an
// error (then kept for the read to report).
bool TextView::refill()
{
    settle_column();
    raw_start_ = at_.raw;
    raw_length_ = 0;
    ssize_t n = pread_full(fd_, raw_.get(), RAW_BUFFER, at_.raw);
    if (n < 0) {
        failed_ = true;
        error_ = errno;
        return false;
    }
    raw_length_ = static_cast<size_t>(n);
    at_end_ = n == 0;
    return n > 0;
}

// Keeps the state at_ as a checkpoint once it is a spacing past the last;
// a full table loses every other checkpoint and the spacing doubles.
void TextView::take_checkpoint()
{
    if (at_.out < checkpoints_.back().out + spacing_)
        return;
    settle_column();
    if (checkpoints_.size() >= max_checkpoints_) {
        size_t kept = 0;
        for (size_t i = 0; i < checkpoints_.size(); i += 2)
            checkpoints_[kept++] = checkpoints_[i];
        checkpoints_.resize(kept);
        spacing_ *= 2;
        if (at_.out < checkpoints_.back().out + spacing_)
            return;
    }
    checkpoints_.push_back(Checkpoint::of(at_));
}

// Counts the raw bytes the fast path left uncounted into the column; they
// are still in the raw buffer, which is never refilled before this.
void TextView::settle_column()
{
    if (column_from_ == at_.raw)
        return;
    const uint8_t* p = raw_.get() + (column_from_ - raw_start_);
    const uint8_t* end = raw_.get() + (at_.raw - raw_start_);
    unsigned column = at_.column;
    for (; p < end; ++p)
        column += drawn(*p);
    at_.column = static_cast<uint8_t>(column % TAB_WIDTH);
    column_from_ = at_.raw;
}

// One raw byte at out, or one UTF-8 character as its nearest ASCII, the
// column counted. A character that runs past the raw buffer's end is read
// again from its start; one cut off by the end of the file reads as bytes.
size_t TextView::expand_byte(char* out)
{
    settle_column();
    size_t at = static_cast<size_t>(at_.raw - raw_start_);
    uint8_t byte = raw_[at];
    if (byte > 127 && at_.utf8 == UTF8_UNKNOWN)
        at_.utf8 = decide_utf8(at_.raw);
    if (byte > 127 && at_.utf8 == UTF8_YES) {
        uint32_t cp = 0;
        int length = utf8_sequence(raw_.get() + at, raw_length_ - at, cp);
        if (length < 0 && at > 0 && refill()) {
            at = 0;
            length = utf8_sequence(raw_.get(), raw_length_, cp);
        }
        if (length > 1) {
            std::string_view text = form_of(cp);
            std::memcpy(out, text.data(), text.size());
            at_.column = static_cast<uint8_t>((at_.column + text.size()) % TAB_WIDTH);
            at_.after_cr = false;
            at_.out += static_cast<int64_t>(text.size());
            at_.raw += length;
            column_from_ = at_.raw;
            return text.size();
        }
    }
    size_t n = expand(byte, at_, out);
    column_from_ = at_.raw;
    return n;
}

std::string_view TextView::form_of(uint32_t cp)
{
    Form& f = forms_[(cp ^ cp >> 8) & 255];
    if (f.cp != cp) {
        std::string_view text = nearest_ascii(cp);
        f.cp = cp;
        f.size = static_cast<uint8_t>(text.size());
        std::memcpy(f.text, text.data(), text.size());
    }
    return {f.text, f.size};
}

// Presents a block of 64 raw bytes of a UTF-8 file whose only control bytes
// below 14 are line ends, from state at_ with its column settled; returns
// the bytes written (up to 16 more may have been overwritten past them).
// Runs between two bytes that change go in 16-byte moves; a bare line
// feed becomes CR LF, a character its nearest ASCII (a character that
// starts in the block may end up to 3 bytes past it, and is taken whole),
// a byte that starts no valid sequence stays as it is, as expand_byte has
// them. Every byte written but the line ends is one a column counts, bar
// those below 32, so the column is counted on what was written.
size_t TextView::present_text_block(const uint8_t* s, const BlockMasks& m, char* out)
{
    const uint64_t bare = m.lf & ~(m.cr << 1 | uint64_t{at_.after_cr});
    const uint64_t changes = bare | m.high;
    const uint64_t ends = m.lf | m.cr;
    char* d = out;
    const char* line = out;  // just after the last line end written
    bool undrawn = false;    // a byte written that takes no column
    size_t k = 0;
    while (k < BLOCK) {
        uint64_t ahead = changes >> k;
        size_t e = ahead == 0 ? BLOCK : k + static_cast<size_t>(std::countr_zero(ahead));
        for (size_t c = k; c < e; c += 16)
            move16(d + (c - k), s + c);
        if (e > k) {
            uint64_t run_ends = ends >> k << k << (BLOCK - e) >> (BLOCK - e);
            if (run_ends != 0)
                line = d + (63 - std::countl_zero(run_ends) - k) + 1;
        }
        d += e - k;
        k = e;
        if (k == BLOCK)
            break;
        if ((bare >> k & 1) != 0) {
            *d++ = '\r';
            *d++ = '\n';
            line = d;
            ++k;
            continue;
        }
        uint32_t cp = 0;
        int length;
        uint8_t lead = s[k];
        if (lead >= 0xC2 && lead <= 0xDF && (s[k + 1] & 0xC0) == 0x80) {
            cp = static_cast<uint32_t>(lead & 0x1F) << 6 | (s[k + 1] & 0x3F);
            length = 2;
        } else {
            length = utf8_sequence(s + k, FAST_RAW - k, cp);
        }
        if (length > 1) {
            std::string_view text = form_of(cp);
            std::memcpy(d, text.data(), MAX_ASCII_FORM);
            d += text.size();
            k += static_cast<size_t>(length);
        } else {
            *d++ = static_cast<char>(s[k++]);
            undrawn = true;
        }
    }
    // Bytes 14 to 31 are control bytes too, which take no column.
    undrawn = undrawn || below_32(s);
    unsigned column = line > out ? 0 : at_.column;
    if (undrawn) {
        for (; line < d; ++line)
            column += drawn(static_cast<uint8_t>(*line));
    } else {
        column += static_cast<unsigned>(d - line);
    }
    at_.column = static_cast<uint8_t>(column % TAB_WIDTH);
    at_.after_cr = k == BLOCK && (m.cr >> 63) != 0;
    at_.out += d - out;
    at_.raw += static_cast<int64_t>(k);
    column_from_ = at_.raw;
    return static_cast<size_t>(d - out);
}

// The fast path, while the raw buffer holds whole blocks and the output has
// room for one; returns the bytes written. The state lives in locals here:
// stores through out may alias any member, which would otherwise be read
// again after each of them.
size_t TextView::decode_fast(char* out, size_t room)
{
    const uint8_t* raw = raw_.get();
    const size_t length = raw_length_;
    const int64_t raw_start = raw_start_;
    size_t i = static_cast<size_t>(at_.raw - raw_start);
    size_t o = 0;
    int64_t next_checkpoint = checkpoints_.back().out + spacing_;
    Position p = at_;
    int64_t column_from = column_from_;
    while (room - o >= FAST_ROOM && i <= length && length - i >= FAST_RAW) {
        const uint8_t* s = raw + i;
        BlockMasks m = block_masks(s);
        if (m.odd != m.lf)
            block_details(s, m);
        bool plain = (m.low & ~(m.lf | m.cr)) == 0 && (m.high == 0 || p.utf8 == UTF8_NO);
        if (p.out >= next_checkpoint || !plain) {
            // Checkpoints and other blocks work on the members.
            at_ = p;
            column_from_ = column_from;
            if (p.out >= next_checkpoint) {
                take_checkpoint();
                next_checkpoint = checkpoints_.back().out + spacing_;
            }
            if (!plain) {
                // UTF-8 text whose low bytes are line ends, a block at a
                // time; anything else byte by byte.
                if ((m.low & ~(m.lf | m.cr)) == 0 && p.utf8 == UTF8_YES) {
                    settle_column();
                    o += present_text_block(s, m, out + o);
                    i = static_cast<size_t>(at_.raw - raw_start);
                    p = at_;
                    column_from = column_from_;
                    continue;
                }
                const int64_t end = raw_start + static_cast<int64_t>(i + BLOCK);
                while (at_.raw < end)
                    o += expand_byte(out + o);
                i = static_cast<size_t>(at_.raw - raw_start);
                p = at_;
                column_from = column_from_;
                continue;
            }
            p = at_;
            column_from = column_from_;
        }
        uint64_t bare = m.lf & ~(m.cr << 1 | uint64_t{p.after_cr});
        size_t n = present_plain_block(s, bare, out + o);
        o += n;
        i += BLOCK;
        p.out += static_cast<int64_t>(n);
        p.raw = raw_start + static_cast<int64_t>(i);
        p.after_cr = (m.cr >> 63) != 0;
        if (uint64_t ends = m.lf | m.cr; ends != 0) {
            p.column = 0;
            column_from = p.raw - std::countl_zero(ends);
        }
    }
    at_ = p;
    column_from_ = column_from;
    return o;
}

// Presents bytes from the current state into out, at most room; 0 only at
// the end of the file or after an error. Where the room left is too little
// for a block, or the raw buffer holds less than one, the next block (or
// byte) is presented into the pending bytes and given out from there.
size_t TextView::decode(char* out, size_t room)
{
    size_t o = 0;
    while (o < room) {
        if (pending_given_ < pending_length_) {
            size_t n = std::min(pending_length_ - pending_given_, room - o);
            std::memcpy(out + o, pending_ + pending_given_, n);
            pending_given_ += n;
            o += n;
            continue;
        }
        pending_length_ = pending_given_ = 0;
        if (at_.raw < raw_start_ || at_.raw >= raw_start_ + static_cast<int64_t>(raw_length_)) {
            if (!refill())
                break;
        }
        size_t n = decode_fast(out + o, room - o);
        if (n > 0) {
            o += n;
            continue;
        }
        n = decode_fast(pending_, sizeof pending_);
        if (n == 0) {
            int64_t before = at_.raw;
            n = expand_byte(pending_);
            if (n == 0 && at_.raw == before)
                break;
        }
        pending_length_ = n;
    }
    return o;
}

// Brings the decoder to presented offset target, or to the end of the file
// before it: from where it is when that is on the way, else from the last
// checkpoint at or before the target.
void TextView::move_to(int64_t target)
{
    auto after = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), target,
                                  [](int64_t t, const Checkpoint& c) { return t < c.out; });
    const Checkpoint& best = *(after - 1);
    if (next_out() > target || best.out > next_out()) {
        at_ = best.position();
        column_from_ = at_.raw;
        pending_length_ = pending_given_ = 0;
        at_end_ = false;
    }
    while (next_out() < target && !at_end_ && !failed_) {
        size_t want = static_cast<size_t>(std::min<int64_t>(target - next_out(), SKIP_BUFFER));
        if (decode(skip_.get(), want) == 0)
            break;
    }
}

ssize_t TextView::read(char* buf, size_t size)
{
    failed_ = false;
    if (same_ && pos_ > same_end_)
        extend_same(pos_);
    if (failed_) {
        errno = error_;
        return -1;
    }
    // What reads as it is comes straight from the file; at the frontier it
    // is looked over as it comes.
    if (pos_ < same_end_ || (same_ && pos_ == same_end_)) {
        bool frontier = pos_ == same_end_;
        size_t want = frontier ? size : static_cast<size_t>(std::min<int64_t>(same_end_ - pos_, size));
        if (frontier && same_eof_)
            return 0;
        ssize_t got = pread_full(fd_, buf, want, pos_);
        if (got < 0)
            return -1;
        size_t n = static_cast<size_t>(got);
        if (frontier) {
            if (n == 0) {
                same_eof_ = true;
                return 0;
            }
            n = scan_same(reinterpret_cast<const uint8_t*>(buf), n, same_end_);
            same_end_ += static_cast<int64_t>(n);
            if (n < static_cast<size_t>(got))
                end_same();
        }
        if (n > 0) {
            pos_ += static_cast<int64_t>(n);
            return static_cast<ssize_t>(n);
        }
    }
    if (same_)
        return 0;  // past the end of the file
    if (pos_ != next_out())
        move_to(pos_);
    if (failed_) {
        errno = error_;
        return -1;
    }
    if (pos_ != next_out())
        return 0;  // past the end of the file
    size_t n = decode(buf, size);
    if (n == 0 && failed_) {
        errno = error_;
        return -1;
    }
    pos_ += static_cast<int64_t>(n);
    return static_cast<ssize_t>(n);
}

int TextView::seek(int64_t* offset, int whence)
{
    int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = pos_;
    } else if (whence == SEEK_END) {
        // The presented size is known only once the whole file is decoded.
        failed_ = false;
        extend_same(INT64_MAX);
        if (!same_ && !failed_)
            move_to(INT64_MAX);
        if (failed_) {
            errno = error_;
            return -1;
        }
        base = same_ ? same_end_ : next_out();
    } else if (whence != SEEK_SET) {
        errno = EINVAL;
        return -1;
    }
    if ((*offset > 0 && base > INT64_MAX - *offset) || base + *offset < 0) {
        errno = EINVAL;
        return -1;
    }
    pos_ = base + *offset;
    *offset = pos_;
    return 0;
}

const cookie_io_functions_t TEXT_VIEW_FUNCTIONS = {
    .read = [](void* c, char* buf, size_t size) { return static_cast<TextView*>(c)->read(buf, size); },
    .write = nullptr,
    .seek = [](void* c, off64_t* offset,
               int whence) { return static_cast<TextView*>(c)->seek(offset, whence); },
    .close =
        [](void* c) {
            delete static_cast<TextView*>(c);
            return 0;
        },
};

// Fills block from offset 0 as far as it goes; the count, or -1.
ssize_t read_first_block(int fd, uint8_t* block, size_t size)
{
    size_t got = 0;
    while (got < size) {
        ssize_t n = pread(fd, block + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

TextKind classify_text(const unsigned char* block, size_t size, bool whole)
{
    if (std::memchr(block, 0, size) != nullptr)
        return TextKind::binary;
    if (!whole)
        return TextKind::text;
    for (size_t i = 0; i < size; ++i) {
        if (block[i] == '\t' || (block[i] == '\n' && (i == 0 || block[i - 1] != '\r')))
            return TextKind::text;
    }
    std::string_view bytes(reinterpret_cast<const char*>(block), size);
    return looks_utf8(bytes) ? TextKind::text : TextKind::unchanged;
}

bool text_view_applies(const char* path, const char* mode)
{
    if (path == nullptr || mode == nullptr || std::string_view(mode) != "rb")
        return false;
    char drive = path[0] >= 'a' && path[0] <= 'z' ? static_cast<char>(path[0] - 'a' + 'A') : path[0];
    return drive >= 'C' && drive <= 'Z' && path[1] == ':';
}

FILE* text_view_open_spaced(FILE* raw, int64_t spacing, size_t max_checkpoints, TextViewIo* io)
{
    if (io)
        *io = TextViewIo{};
    if (raw == nullptr)
        return nullptr;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[RAW_BUFFER + SLACK]);
    if (!block)
        return raw;
    ssize_t got = read_first_block(fileno(raw), block.get(), TEXT_PROBE_BYTES);
    // A file that cannot be read is left for the reader to find out.
    if (got < 0)
        return raw;
    size_t length = static_cast<size_t>(got);
    if (classify_text(block.get(), length, length < TEXT_PROBE_BYTES) != TextKind::text)
        return raw;
    // Without memory for the view the file is still readable as it is.
    TextView* view = nullptr;
    try {
        view = new TextView(raw, spacing, max_checkpoints);
    } catch (const std::bad_alloc&) {
        return raw;
    }
    view->take_first_block(block.get(), length);
    FILE* stream = fopencookie(view, "r", TEXT_VIEW_FUNCTIONS);
    if (stream == nullptr) {
        view->release();
        delete view;
        return raw;
    }
    // stdio reads a cookie stream only through its buffer, a buffer at a
    // time, so the buffer is as large as the viewer's block reads. It is
    // the view's, freed when stdio closes the view, after its last use.
    setvbuf(stream, view->stream_buffer(), _IOFBF, STREAM_BUFFER);
    if (io)
        *io = {view, TEXT_VIEW_FUNCTIONS.read, [](void* c, int64_t* offset, int whence) {
                   return static_cast<TextView*>(c)->seek(offset, whence);
               }};
    return stream;
}

FILE* text_view_open(FILE* raw, TextViewIo* io)
{
    return text_view_open_spaced(raw, CHECKPOINT_SPACING, MAX_CHECKPOINTS, io);
}
