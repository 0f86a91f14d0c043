// Fuzzes the reader that drops a ZMODEM receiver's frames after a transfer.
// Each input is read two ways.
//
// As raw line bytes: a series of steps, each a header byte and the bytes it
// names (the low five bits give a read of 1 to 32 bytes; bit 5 lets the wait
// run out after it). Whatever comes, the reader holds no more than a
// header's start, passes no byte more than once, and passes bytes only in
// the order they came.
//
// As a script: each step builds one piece of what a line may carry, from
// the bytes that follow it: a key the caller typed, a hex or binary header
// (CRC16 or CRC32, with data subpackets after a type that has them), a CAN
// abort, flow control, or "OO" after a ZFIN. Exactly the keys pass.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "platform/wire/zmodem_frames.h"

namespace {

constexpr char ZDLE = 0x18;

// Checks that keys is drawn from line in order, each byte at most once.
bool in_order(const std::string& keys, const std::string& line)
{
    size_t at = 0;
    for (char ch : keys) {
        at = line.find(ch, at);
        if (at == std::string::npos)
            return false;
        ++at;
    }
    return true;
}

void read_raw(const uint8_t* data, size_t size)
{
    ZmodemFrames f;
    std::string keys, line;
    size_t i = 0;
    while (i < size) {
        const uint8_t header = data[i++];
        const size_t want = 1 + (header & 0x1F);
        const size_t n = want < size - i ? want : size - i;
        for (size_t k = 0; k < n; ++k) {
            line.push_back(static_cast<char>(data[i + k]));
            zmodem_frames_feed(f, data[i + k], keys);
            FUZZ_CHECK(f.held_count <= 3);
        }
        i += n;
        if (header & 0x20)
            zmodem_frames_timeout(f, keys);
        FUZZ_CHECK(keys.size() <= line.size());
    }
    zmodem_frames_timeout(f, keys);
    FUZZ_CHECK(f.held_count == 0);
    FUZZ_CHECK(in_order(keys, line));
}

// The bytes of a script, taken one at a time; 0 once they run out.
struct Script {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool done() const { return at >= size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
};

bool has_data(uint8_t type) { return type == 2 || type == 4 || type == 10 || type == 18; }

std::string escaped(uint8_t byte)
{
    switch (byte & 0x7F) {
    case 0x10:
    case 0x11:
    case 0x13:
    case 0x18: return std::string(1, ZDLE) + static_cast<char>(byte ^ 0x40);
    default: return std::string(1, static_cast<char>(byte));
    }
}

// One to three data subpackets of a frame, each of up to 31 bytes.
std::string subpackets(Script& s, bool crc32)
{
    std::string out;
    const int count = 1 + s.next() % 3;
    for (int p = 0; p < count; ++p) {
        const int length = s.next() % 32;
        for (int k = 0; k < length; ++k)
            out += escaped(s.next());
        const bool last = p == count - 1;
        out += ZDLE;
        out += last ? "hk"[s.next() % 2] : "ij"[s.next() % 2];
        for (int k = 0; k < (crc32 ? 4 : 2); ++k)
            out += escaped(s.next());
    }
    return out;
}

std::string hex_header(Script& s)
{
    const uint8_t type = s.next() % 20;
    std::string out = std::string("**") + ZDLE + "B";
    const char* digits = "0123456789abcdef";
    out += digits[type >> 4];
    out += digits[type & 15];
    for (int k = 0; k < 6; ++k) {
        uint8_t byte = s.next();
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    out += "\r\x8a";
    if (s.next() & 1)
        out += '\x11';
    if (has_data(type))
        out += subpackets(s, false);
    return out;
}

std::string binary_header(Script& s, bool crc32)
{
    const uint8_t type = s.next() % 20;
    std::string out = std::string("*") + ZDLE + (crc32 ? 'C' : 'A') + escaped(type);
    for (int k = 0; k < 4 + (crc32 ? 4 : 2); ++k)
        out += escaped(s.next());
    if (has_data(type))
        out += subpackets(s, crc32);
    return out;
}

// A key that cannot be taken for part of a frame: never a pad, CAN,
// backspace, flow control or 'O'.
char key(uint8_t byte)
{
    const uint8_t plain = byte & 0x7F;
    if (byte == '*' || byte == ZDLE || byte == 0x08 || byte == 'O' || plain == 0x11 || plain == 0x13)
        return 'x';
    return static_cast<char>(byte);
}

void read_script(const uint8_t* data, size_t size)
{
    Script s{data, size};
    std::string line, keys;
    while (!s.done()) {
        switch (s.next() % 8) {
        case 0:
        case 1:
            keys += key(s.next());
            line += keys.back();
            break;
        case 2: line += hex_header(s); break;
        case 3: line += binary_header(s, false); break;
        case 4: line += binary_header(s, true); break;
        case 5:
            line += std::string(2 + s.next() % 30, ZDLE);
            line += std::string(s.next() % 17, '\x08');
            break;
        case 6: line += "\x11\x13\x91\x93"[s.next() % 4]; break;
        case 7: line += std::string("**") + ZDLE + "B0800000000022d\r\x8aOO"; break;
        }
    }
    ZmodemFrames f;
    std::string passed;
    for (char ch : line)
        zmodem_frames_feed(f, static_cast<uint8_t>(ch), passed);
    zmodem_frames_timeout(f, passed);
    FUZZ_CHECK(passed == keys);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    read_raw(data, size);
    read_script(data, size);
    return 0;
}
