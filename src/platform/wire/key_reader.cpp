// The caller's keys between the connection and the browser's poll; the
// rules are in key_reader.h.
#include "platform/wire/key_reader.h"

#include <algorithm>
#include <string>
#include <utility>

namespace {

using SteadyClock = std::chrono::steady_clock;

// The next key off the queue, or 0, counted toward an ESC taken back;
// while typing, keys that came of a sequence are passed over.
int16_t take_key(KeyReader& r, bool typing)
{
    while (!input_empty(r.keys)) {
        if (r.esc_taken_back && r.keys_before_esc > 0)
            --r.keys_before_esc;
        bool from_sequence = false;
        char key = input_take(r.keys, &from_sequence);
        if (!(typing && from_sequence))
            return static_cast<uint8_t>(key);
    }
    return 0;
}

// True once an ESC taken back has gone out to the browser: the next poll
// tells whether the browser's escape check is running.
bool taken_back_esc_out(const KeyReader& r) { return r.esc_taken_back && r.keys_before_esc == 0; }

// Bytes read on to the translator, through the frame reader while frames
// are watched for.
void translate_bytes(KeyReader& r, const uint8_t* bytes, size_t count)
{
    std::string passed;
    if (r.watching_frames && zmodem_frames_wait(r.frames).count() == 0 &&
        r.now() - r.last_frame >= r.frames_quiet)
        r.watching_frames = false;
    if (r.watching_frames) {
        const uint64_t dropped = r.frames.dropped;
        for (size_t i = 0; i < count; ++i)
            zmodem_frames_feed(r.frames, bytes[i], passed);
        if (r.frames.dropped != dropped)
            r.last_frame = r.now();
        bytes = reinterpret_cast<const uint8_t*>(passed.data());
        count = passed.size();
    }
    KeyTranslator& t = r.translator;
    std::string translated;
    for (size_t i = 0; i < count; ++i) {
        translate_key_byte(t, bytes[i], translated);
        if (std::exchange(t.esc_taken_back, false)) {
            // The ESC is the last key queued before this byte.
            r.esc_taken_back = true;
            r.keys_before_esc = r.keys.count;
        }
        input_push(r.keys, translated, t.from_sequence);
        translated.clear();
    }
}

// The start of a header the frame reader held goes on once its wait has
// run out; the watch ends once the line has been free of frames long
// enough.
void time_out_frames(KeyReader& r)
{
    if (!r.watching_frames)
        return;
    const auto wait = zmodem_frames_wait(r.frames);
    if (wait.count() > 0 && r.now() - r.last_input >= wait) {
        std::string held;
        zmodem_frames_timeout(r.frames, held);
        r.watching_frames = false;  // what was held is no frame: it is keys
        translate_bytes(r, reinterpret_cast<const uint8_t*>(held.data()), held.size());
        r.watching_frames = true;
    }
    if (zmodem_frames_wait(r.frames).count() == 0 && r.now() - r.last_frame >= r.frames_quiet)
        r.watching_frames = false;
}

// A sequence held past its wait goes on as what it is (a lone ESC); a lone
// ESC that went out stops waiting for its rest.
void time_out_held_keys(KeyReader& r)
{
    time_out_frames(r);
    const auto wait = translate_key_wait(r.translator);
    if (wait.count() == 0 || r.now() - r.last_input < wait)
        return;
    std::string translated;
    translate_key_timeout(r.translator, translated);
    input_push(r.keys, translated);
}

// How long a key poll that finds nothing sleeps (-1: until input): until
// the clock's next tick when the browser reads the clock, so that a wait
// counted in ticks ends on the tick and not a whole tick later; until a
// held sequence's wait ends; until the host's deadline; whichever comes
// first.
int poll_wait_ms(const KeyReader& r, const KeyPoll& poll, bool clock_read)
{
    auto at = r.now();
    auto until = poll.wake_by;
    if (clock_read)
        until = std::min(until, poll.tick_origin + poll.tick * ((at - poll.tick_origin) / poll.tick + 1));
    const auto wait = translate_key_wait(r.translator);
    if (wait.count() > 0)
        until = std::min(until, r.last_input + wait);
    const auto frame_wait = r.watching_frames ? zmodem_frames_wait(r.frames) : wait.zero();
    if (frame_wait.count() > 0)
        until = std::min(until, r.last_input + frame_wait);
    if (until == SteadyClock::time_point::max())
        return -1;
    if (until <= at)
        return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - at).count();
    return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

}  // namespace

void key_reader_start(KeyReader& r, Connection& connection, SteadyClock::time_point (*now)(), bool translate)
{
    r.connection = &connection;
    r.now = now;
    r.translator.enabled = translate;
    r.last_input = now();
}

void key_reader_pull(KeyReader& r, int timeout_ms)
{
    size_t room = input_read_room(r.keys);
    if (room == 0) {
        r.connection->relay(nullptr, 0, timeout_ms);
        return;
    }
    uint8_t buf[256];
    long got = r.connection->read(buf, room, timeout_ms);
    if (got <= 0)
        return;
    r.last_input = r.now();
    translate_bytes(r, buf, static_cast<size_t>(got));
}

void key_reader_probed(KeyReader& r)
{
    r.last_input = r.now();
    r.translator.esc_taken_back = false;
}

void key_reader_saw_clock(KeyReader& r, uint32_t ticks)
{
    r.clock_moved = r.clock_moved || ticks != r.clock_seen;
    r.clock_seen = ticks;
    r.clock_read = true;
}

int16_t key_reader_poll(KeyReader& r, const KeyPoll& poll)
{
    const bool clock_read = std::exchange(r.clock_read, false);
    const bool holding = r.translator.enabled && clock_read;
    const bool moved = std::exchange(r.clock_moved, false);
    if (!holding)
        r.check_told = false;
    // Whether the ESC taken back goes out in this poll, if at all.
    const bool esc_queued = r.esc_taken_back && r.keys_before_esc > 0;
    int16_t key = 0;
    if (!holding && !input_empty(r.keys)) {
        key = take_key(r, poll.typing);
    } else {
        key_reader_pull(r, 0);
        if (holding && taken_back_esc_out(r)) {
            // Nothing more to wait for: the check has its key.
        } else if (holding && !r.check_told && !input_empty(r.keys)) {
            // A key followed the ESC: the check has it, in its stand-in.
        } else if (holding || input_empty(r.keys)) {
            if (poll.before_sleep)
                poll.before_sleep();
            if (!moved)
                key_reader_pull(r, poll_wait_ms(r, poll, clock_read));
            time_out_held_keys(r);
        }
        if (!holding)
            key = take_key(r, poll.typing);
    }
    if (taken_back_esc_out(r) && (holding || !esc_queued)) {
        r.esc_taken_back = false;
        if (holding) {
            key = '[';
            r.check_told = true;
        }
    }
    if (holding && !r.check_told && !input_empty(r.keys)) {
        key = '[';
        r.check_told = true;
    }
    return key;
}

void key_reader_forget(KeyReader& r)
{
    input_clear(r.keys);
    r.translator.held.clear();
    r.translator.esc_out = false;
    r.translator.esc_taken_back = false;
    r.esc_taken_back = false;
}

void key_reader_watch_frames(KeyReader& r, std::chrono::milliseconds quiet)
{
    r.watching_frames = true;
    r.frames = ZmodemFrames{};
    r.frames_quiet = quiet;
    r.last_frame = r.now();
}
