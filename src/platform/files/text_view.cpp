// The DOS text view of a Linux text file: a read-only stdio stream made with
// fopencookie over the file's descriptor.
//
// The decoder turns raw bytes into presented bytes and always stops between
// two raw bytes; when the room it is given ends inside what a block or a
// byte presents, the rest waits as pending bytes for the next read. Its
// state between two raw bytes is the raw offset, the presented offset, the
// column modulo 8 and whether the last raw byte was a carriage return; a
// checkpoint is such a state, taken only where nothing is pending, so
// decoding from any checkpoint gives the same bytes as decoding from the
// start.
//
// A stretch of 64 raw bytes whose only control bytes are line feeds (the
// bulk of a Linux text file) goes in 16-byte moves, the carriage returns
// written in between, and its column is counted only when something needs
// it (a tab, a checkpoint, the raw buffer's refill); any other stretch goes
// byte by byte. The raw buffer has slack past its data and the fast path
// runs only with room for the widest expansion and one more move, so no
// move reads or writes out of bounds.
#include "platform/files/text_view.h"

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
static_assert(TEXT_PROBE_BYTES <= RAW_BUFFER);

// Whether the viewer draws the byte (32 to 127), which then takes a column.
constexpr bool drawn(uint8_t byte) { return byte >= 32 && byte <= 127; }

// The decoder's state between two raw bytes.
struct Position {
    int64_t out = 0;        // presented offset of the next presented byte
    int64_t raw = 0;        // offset in the file of the next raw byte
    uint8_t column = 0;     // presented column, modulo TAB_WIDTH
    bool after_cr = false;  // the last raw byte was a carriage return
};

// A Position in 16 bytes: the raw offset shares its word with the column
// and the carriage-return flag.
struct Checkpoint {
    int64_t out;
    uint64_t packed;

    static Checkpoint of(const Position& p)
    {
        return {p.out, static_cast<uint64_t>(p.raw) << 4 | uint64_t{p.after_cr} << 3 | p.column};
    }
    Position position() const
    {
        return {out, static_cast<int64_t>(packed >> 4), static_cast<uint8_t>(packed & 7), (packed & 8) != 0};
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

// Bit k of each mask describes byte k of the 64 at s: a line feed, and any
// byte from 0 to 13 (control bytes, among them tab, line feed and carriage
// return). Where the two agree the block needs nothing but line feeds
// turned into CR LF.
struct BlockMasks {
    uint64_t lf = 0;
    uint64_t low = 0;
};

BlockMasks block_masks(const uint8_t* s)
{
    BlockMasks m;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i thirteen = _mm_set1_epi8('\r');
    for (int k = 0; k < 4; ++k) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * k));
        auto bits = [](__m128i x) {
            return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(x)));
        };
        m.lf |= bits(_mm_cmpeq_epi8(v, lf)) << (16 * k);
        m.low |= bits(_mm_cmpeq_epi8(_mm_min_epu8(v, thirteen), v)) << (16 * k);
    }
#else
    for (size_t k = 0; k < BLOCK; ++k) {
        uint64_t bit = uint64_t{1} << k;
        if (s[k] == '\n')
            m.lf |= bit;
        if (s[k] <= '\r')
            m.low |= bit;
    }
#endif
    return m;
}

// Moves 16 bytes, as one unaligned load and store.
inline void move16(char* to, const uint8_t* from) { std::memcpy(to, from, 16); }

// Presents a block of 64 raw bytes whose only control bytes are line feeds,
// the first not after a carriage return; returns the bytes written (up to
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

class TextView {
public:
    TextView(FILE* raw, std::unique_ptr<uint8_t[]> block, size_t length, int64_t spacing,
             size_t max_checkpoints)
        : raw_file_(raw), fd_(fileno(raw)), raw_(std::move(block)), raw_length_(length),
          skip_(new char[SKIP_BUFFER]), spacing_(spacing),
          max_checkpoints_(max_checkpoints < 2 ? 2 : max_checkpoints)
    {
        checkpoints_.push_back(Checkpoint::of(at_));
    }
    ~TextView()
    {
        if (raw_file_)
            std::fclose(raw_file_);
    }
    TextView(const TextView&) = delete;
    TextView& operator=(const TextView&) = delete;

    ssize_t read(char* buf, size_t size);
    int seek(int64_t* offset, int whence);
    // Lets the file go without closing it.
    void release() { raw_file_ = nullptr; }
    char* stream_buffer() { return stream_buffer_.get(); }

private:
    int64_t next_out() const { return at_.out - static_cast<int64_t>(pending_length_ - pending_given_); }
    size_t decode(char* out, size_t room);
    size_t decode_fast(char* out, size_t room);
    void settle_column();
    size_t expand_byte(char* out);
    bool refill();
    void take_checkpoint();
    void move_to(int64_t target);

    FILE* raw_file_;
    int fd_;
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
    std::vector<Checkpoint> checkpoints_;  // by presented offset; the first is the start
    int64_t spacing_;
    size_t max_checkpoints_;
};

// Reads the raw bytes from at_.raw on; false at the end of the file or on an
// error (then kept for the read to report).
bool TextView::refill()
{
    settle_column();
    raw_start_ = at_.raw;
    raw_length_ = 0;
    ssize_t n;
    do {
        n = pread(fd_, raw_.get(), RAW_BUFFER, at_.raw);
    } while (n < 0 && errno == EINTR);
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

// One raw byte at out, the column counted.
size_t TextView::expand_byte(char* out)
{
    settle_column();
    size_t n = expand(raw_[static_cast<size_t>(at_.raw - raw_start_)], at_, out);
    column_from_ = at_.raw;
    return n;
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
    while (room - o >= FAST_ROOM && length - i >= BLOCK) {
        const uint8_t* s = raw + i;
        BlockMasks m = block_masks(s);
        if (p.out >= next_checkpoint || m.low != m.lf || ((m.lf & 1) && p.after_cr)) {
            // Checkpoints and other blocks work on the members.
            at_ = p;
            column_from_ = column_from;
            if (p.out >= next_checkpoint) {
                take_checkpoint();
                next_checkpoint = checkpoints_.back().out + spacing_;
            }
            if (m.low != m.lf || ((m.lf & 1) && at_.after_cr)) {
                for (size_t k = 0; k < BLOCK; ++k)
                    o += expand_byte(out + o);
                i += BLOCK;
                p = at_;
                column_from = column_from_;
                continue;
            }
            p = at_;
            column_from = column_from_;
        }
        size_t n = present_plain_block(s, m.lf, out + o);
        o += n;
        i += BLOCK;
        p.out += static_cast<int64_t>(n);
        p.raw = raw_start + static_cast<int64_t>(i);
        p.after_cr = false;
        if (m.lf != 0) {
            p.column = 0;
            column_from = p.raw - std::countl_zero(m.lf);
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
        pending_length_ = n > 0 ? n : expand_byte(pending_);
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
        move_to(INT64_MAX);
        if (failed_) {
            errno = error_;
            return -1;
        }
        base = next_out();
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
    bool carriage_return = false;
    bool tab = false;
    for (size_t i = 0; i < size; ++i) {
        if (block[i] == '\n' && (i == 0 || block[i - 1] != '\r'))
            return TextKind::linux_text;
        carriage_return |= block[i] == '\r';
        tab |= block[i] == '\t';
    }
    if (carriage_return)
        return TextKind::dos;
    return tab || !whole ? TextKind::linux_text : TextKind::unchanged;
}

bool text_view_applies(const char* path, const char* mode)
{
    if (path == nullptr || mode == nullptr || std::string_view(mode) != "rb")
        return false;
    char drive = path[0] >= 'a' && path[0] <= 'z' ? static_cast<char>(path[0] - 'a' + 'A') : path[0];
    return drive >= 'C' && drive <= 'Z' && path[1] == ':';
}

FILE* text_view_open_spaced(FILE* raw, int64_t spacing, size_t max_checkpoints)
{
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
    if (classify_text(block.get(), length, length < TEXT_PROBE_BYTES) != TextKind::linux_text)
        return raw;
    // Without memory for the view the file is still readable as it is.
    TextView* view = nullptr;
    try {
        view = new TextView(raw, std::move(block), length, spacing, max_checkpoints);
    } catch (const std::bad_alloc&) {
        return raw;
    }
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
    return stream;
}

FILE* text_view_open(FILE* raw) { return text_view_open_spaced(raw, CHECKPOINT_SPACING, MAX_CHECKPOINTS); }
