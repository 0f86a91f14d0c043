// What a caller's ZMODEM receiver sends once a transfer is over, told from
// the caller's own keys.
//
// A receiver that lost its sender goes on sending for a while: its hex
// headers ("**" ZDLE 'B', 14 hex digits, CR LF and mostly an XON), binary
// headers (ZDLE 'A' with a CRC16 or 'C' with a CRC32, ZDLE-escaped), the
// data subpackets that follow a ZSINIT, ZFILE, ZDATA or ZCOMMAND header
// (of either kind: a sender that escapes everything sends ZSINIT in hex),
// runs of CAN with the backspaces of an abort, the "OO" that closes a
// session, XON and XOFF. Its hex digits include d, e, f and the keypad's
// digits, so none of it may reach the browser as keys.
//
// The reader is fed bytes one at a time and told when no further byte came
// in time, so it is tested without a clock. It drops every byte of what it
// recognises and passes every other byte at once and in order. The only
// bytes it holds are the start of what may be a header ('*', "**", ZDLE
// and "**" ZDLE, at most three bytes): the next byte decides, and when it
// does not continue a header they all pass as they came. Neither '*' nor
// Ctrl-X (ZDLE) is a key of the browser, so holding them delays nothing a
// caller means. What it drops it never stores, so its memory is fixed
// however long the receiver goes on.
//
// It does not check CRCs: a header that arrived garbled is no key either.
// A hex header broken by a byte that is not a hex digit ends there, and
// that byte is read afresh. A data subpacket is dropped for at most
// DATA_SUBPACKET_MOST bytes, so line noise that looked like a data header
// cannot swallow the caller's keys for long.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// The longest data subpacket followed, escapes counted: 8 KiB of data (the
// most any sender uses), each byte escaped, and its CRC.
constexpr uint32_t DATA_SUBPACKET_MOST = 2 * 8192 + 16;
// How long the start of a header, or a header under way, waits for its
// next byte. A header is written at once and arrives within a round trip.
constexpr std::chrono::milliseconds FRAME_BYTE_WAIT{1000};

struct ZmodemFrames {
    enum class State : uint8_t {
        idle,         // nothing under way
        pad,          // held: '*' or "**"
        pad_zdle,     // held: [*[*]] ZDLE
        hex,          // a hex header's digits
        hex_cr,       // its CR has come; LF next
        hex_lf,       // its LF has come; an XON may close it
        binary,       // a binary header's escaped bytes
        data,         // a data subpacket's escaped bytes
        data_crc,     // the CRC after a data subpacket's end
        can_run,      // two or more CAN
        after_frame,  // just past a frame: the "OO" that may follow
    };
    State state = State::idle;
    uint8_t held[3] = {};
    uint8_t held_count = 0;
    bool escaped = false;    // a ZDLE came within escaped bytes
    bool crc32 = false;      // the binary header was ZDLE 'C'
    bool more_data = false;  // the subpacket's end said another follows
    uint8_t type = 0;        // the binary header's frame type
    uint32_t count = 0;      // bytes of the current piece so far
    // Bytes dropped so far: the host notes when this last grew, to tell
    // how long the receiver has been silent.
    uint64_t dropped = 0;
};

// Appends to keys what the byte lets pass: nothing (part of a frame, or
// held), the byte itself, or bytes held before it and then the byte.
void zmodem_frames_feed(ZmodemFrames& f, uint8_t byte, std::string& keys);

// How long after the last byte the host waits before zmodem_frames_timeout;
// zero when nothing is held or under way.
std::chrono::milliseconds zmodem_frames_wait(const ZmodemFrames& f);

// No further byte came in time: held bytes pass, a header under way is
// given up.
void zmodem_frames_timeout(ZmodemFrames& f, std::string& keys);
