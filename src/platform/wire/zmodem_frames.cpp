// A ZMODEM receiver's frames dropped, the caller's keys passed.
#include "platform/wire/zmodem_frames.h"

namespace {

using State = ZmodemFrames::State;

constexpr uint8_t ZPAD = '*';
constexpr uint8_t ZDLE = 0x18;  // also CAN
constexpr uint8_t BS = 0x08;
// Escapes that end a data subpacket: ZCRCE and ZCRCW end the frame, ZCRCG
// and ZCRCQ say another subpacket follows.
constexpr uint8_t ZCRCE = 'h', ZCRCG = 'i', ZCRCQ = 'j', ZCRCW = 'k';
// Escapes for DEL and DEL with its high bit.
constexpr uint8_t ZRUB0 = 'l', ZRUB1 = 'm';
// Hex digits of a header, then its type, 4 bytes and CRC16.
constexpr uint32_t HEX_DIGITS = 14;
// Backspaces an abort sends after its CANs, at most.
constexpr uint32_t ABORT_BACKSPACES = 16;

// Frame types a binary header may carry data after.
bool has_data(uint8_t type)
{
    constexpr uint8_t ZSINIT = 2, ZFILE = 4, ZDATA = 10, ZCOMMAND = 18;
    return type == ZSINIT || type == ZFILE || type == ZDATA || type == ZCOMMAND;
}

// XON and XOFF, with or without parity: flow control, never data.
bool flow_control(uint8_t byte) { return (byte & 0x7F) == 0x11 || (byte & 0x7F) == 0x13; }

bool hex_digit(uint8_t byte)
{
    return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f') || (byte >= 'A' && byte <= 'F');
}

uint8_t hex_value(uint8_t digit)
{
    if (digit <= '9')
        return static_cast<uint8_t>(digit - '0');
    return static_cast<uint8_t>((digit | 0x20) - 'a' + 10);
}

// The value an escaped byte stands for.
uint8_t unescape(uint8_t byte)
{
    if (byte == ZRUB0)
        return 0x7F;
    if (byte == ZRUB1)
        return 0xFF;
    return static_cast<uint8_t>(byte ^ 0x40);
}

void hold(ZmodemFrames& f, uint8_t byte) { f.held[f.held_count++] = byte; }

void release(ZmodemFrames& f, std::string& keys)
{
    keys.append(reinterpret_cast<const char*>(f.held), f.held_count);
    f.held_count = 0;
}

void enter(ZmodemFrames& f, State state)
{
    f.state = state;
    f.count = 0;
    f.escaped = false;
}

// Nothing under way: the byte may start a header, or it passes.
void feed_idle(ZmodemFrames& f, uint8_t byte, std::string& keys)
{
    if (byte == ZPAD) {
        f.state = State::pad;
        hold(f, byte);
    } else if (byte == ZDLE) {
        f.state = State::pad_zdle;
        hold(f, byte);
    } else if (flow_control(byte)) {
        ++f.dropped;
    } else {
        keys.push_back(static_cast<char>(byte));
    }
}

// The held bytes did not start a header: they pass, and the byte is read
// as if nothing had been under way.
void give_up(ZmodemFrames& f, uint8_t byte, std::string& keys)
{
    release(f, keys);
    enter(f, State::idle);
    feed_idle(f, byte, keys);
}

// Bytes held were part of what is now recognised.
void recognised(ZmodemFrames& f, State state)
{
    f.dropped += f.held_count;
    f.held_count = 0;
    enter(f, state);
}

void feed_pad(ZmodemFrames& f, uint8_t byte, std::string& keys)
{
    if (byte == ZPAD) {
        // A header is led by one or two pads; more are not the header's.
        if (f.held_count == 2) {
            keys.push_back(static_cast<char>(f.held[0]));
            f.held_count = 1;
        }
        hold(f, byte);
    } else if (byte == ZDLE) {
        f.state = State::pad_zdle;
        hold(f, byte);
    } else {
        give_up(f, byte, keys);
    }
}

void feed_pad_zdle(ZmodemFrames& f, uint8_t byte, std::string& keys)
{
    if (byte == 'B') {
        recognised(f, State::hex);
        f.type = 0;
    } else if (byte == 'A' || byte == 'C') {
        f.crc32 = byte == 'C';
        recognised(f, State::binary);
    } else if (byte == ZDLE) {
        // Two CAN: the pads before them, if any, were not a header's.
        f.held_count = static_cast<uint8_t>(f.held_count - 1);
        release(f, keys);
        f.dropped += 1;
        recognised(f, State::can_run);
    } else {
        give_up(f, byte, keys);
        return;
    }
    ++f.dropped;
}

// A hex header's digits, its CR and LF. A header cut short by anything
// else ends where it broke.
void feed_hex(ZmodemFrames& f, uint8_t byte, std::string& keys)
{
    const uint8_t plain = static_cast<uint8_t>(byte & 0x7F);
    if (f.state == State::hex && hex_digit(byte)) {
        if (f.count < 2)
            f.type = static_cast<uint8_t>(f.type << 4 | hex_value(byte));
        if (++f.count == HEX_DIGITS)
            f.state = State::hex_cr;
    } else if (f.state == State::hex_cr && plain == '\r') {
        f.state = State::hex_lf;
    } else if (f.state != State::hex && plain == '\n') {
        // A sender that escapes everything sends its ZSINIT as a hex
        // header, its data after it as after a binary one.
        f.crc32 = false;
        enter(f, has_data(f.type) ? State::data : State::after_frame);
    } else if (f.state == State::hex) {
        enter(f, State::idle);
        feed_idle(f, byte, keys);
        return;
    } else {
        enter(f, State::after_frame);
        zmodem_frames_feed(f, byte, keys);
        return;
    }
    ++f.dropped;
}

// One escaped byte of a binary header, a data subpacket or its CRC: its
// value, or -1 when it was a ZDLE awaiting what it escapes. A ZDLE that
// escapes a CAN begins an abort.
int take_escaped(ZmodemFrames& f, uint8_t byte)
{
    if (!f.escaped && byte == ZDLE) {
        f.escaped = true;
        return -1;
    }
    if (!f.escaped)
        return byte;
    f.escaped = false;
    if (byte == ZDLE) {
        enter(f, State::can_run);
        return -1;
    }
    return 0x100 | byte;  // the escape's letter, marked
}

void feed_binary(ZmodemFrames& f, int value)
{
    const uint8_t decoded =
        (value & 0x100) ? unescape(static_cast<uint8_t>(value)) : static_cast<uint8_t>(value);
    if (f.count == 0)
        f.type = decoded;
    const uint32_t length = f.crc32 ? 1 + 4 + 4 : 1 + 4 + 2;
    if (++f.count == length)
        enter(f, has_data(f.type) ? State::data : State::after_frame);
}

void feed_data(ZmodemFrames& f, int value)
{
    const uint8_t letter = static_cast<uint8_t>(value);
    if ((value & 0x100) && letter >= ZCRCE && letter <= ZCRCW) {
        f.more_data = letter == ZCRCG || letter == ZCRCQ;
        enter(f, State::data_crc);
    } else {
        ++f.count;
    }
}

void feed_data_crc(ZmodemFrames& f)
{
    if (++f.count == (f.crc32 ? 4u : 2u))
        enter(f, f.more_data ? State::data : State::after_frame);
}

void feed_escaped(ZmodemFrames& f, uint8_t byte, std::string& keys)
{
    if (f.state == State::data && f.count >= DATA_SUBPACKET_MOST) {
        enter(f, State::idle);
        feed_idle(f, byte, keys);
        return;
    }
    ++f.dropped;
    // Flow control is sent escaped; a bare XON or XOFF is the line's.
    if (flow_control(byte))
        return;
    const int value = take_escaped(f, byte);
    if (value < 0)
        return;
    if (f.state == State::binary)
        feed_binary(f, value);
    else if (f.state == State::data)
        feed_data(f, value);
    else
        feed_data_crc(f);
}

void feed_after_frame(ZmodemFrames& f, uint8_t byte, std::string& keys);

void feed_can_run(ZmodemFrames& f, uint8_t byte, std::string& keys)
{
    if (byte == ZDLE && f.count == 0) {
        ++f.dropped;
    } else if (byte == BS && f.count < ABORT_BACKSPACES) {
        ++f.count;
        ++f.dropped;
    } else {
        enter(f, State::after_frame);
        feed_after_frame(f, byte, keys);
    }
}

// Just past a frame: "OO" is dropped, a single 'O' passes once the next
// byte shows it was a key.
void feed_after_frame(ZmodemFrames& f, uint8_t byte, std::string& keys)
{
    if (byte == 'O' && f.held_count == 0) {
        hold(f, byte);
    } else if (byte == 'O') {
        recognised(f, State::idle);
        ++f.dropped;
    } else if (flow_control(byte) && f.held_count == 0) {
        ++f.dropped;
    } else {
        give_up(f, byte, keys);
    }
}

}  // namespace

void zmodem_frames_feed(ZmodemFrames& f, uint8_t byte, std::string& keys)
{
    switch (f.state) {
    case State::idle: feed_idle(f, byte, keys); break;
    case State::pad: feed_pad(f, byte, keys); break;
    case State::pad_zdle: feed_pad_zdle(f, byte, keys); break;
    case State::hex:
    case State::hex_cr:
    case State::hex_lf: feed_hex(f, byte, keys); break;
    case State::binary:
    case State::data:
    case State::data_crc: feed_escaped(f, byte, keys); break;
    case State::can_run: feed_can_run(f, byte, keys); break;
    case State::after_frame: feed_after_frame(f, byte, keys); break;
    }
}

std::chrono::milliseconds zmodem_frames_wait(const ZmodemFrames& f)
{
    return f.state == State::idle ? std::chrono::milliseconds(0) : FRAME_BYTE_WAIT;
}

void zmodem_frames_timeout(ZmodemFrames& f, std::string& keys)
{
    release(f, keys);
    enter(f, State::idle);
}
