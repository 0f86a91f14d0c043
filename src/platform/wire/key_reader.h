// The caller's keys as the browser polls for them: read from the
// connection into a small ring (input_queue.h), translated on the way
// (key_translate.h), and handed out one a poll.
//
// The browser reads the clock only in its escape check, which drops every
// key it polls, and lets the ESC act only if none came. In translated mode
// the keys that come during the check (or were typed right behind the ESC)
// are held while the browser has read the clock since its last poll: the
// check is handed one stand-in key ('['), so the ESC does not act, as its
// rule says, and the keys themselves reach the browser once the check is
// over, so none is lost. A lone ESC still acts once its check is over. A
// poll that follows a clock reading which moved does not sleep: the check
// may have just counted its last tick. Only while the browser reads the
// clock does a poll wake on its ticks (KeyPoll).
//
// A lone ESC whose sequence went on after the translator's short wait (a
// cursor key split in transit) is taken back: its check is handed one key
// (a '['), so the check swallows the ESC as its rule says, and the
// sequence's key follows once the check is over, as if it had come whole.
// An ESC the browser took without a check (no clock read before the next
// poll), or whose check was over, has acted already; only the sequence's
// key follows.
//
// At a prompt that types the keys it gets (the search string), a key that
// came of a cursor key's sequence is dropped, so the cursor keys type
// nothing there; the host says when the browser is at one.
//
// After a transfer the caller's side may go on sending what its ZMODEM
// receiver says (zmodem_frames.h): for a while the bytes read pass through
// the frame reader first, which drops the frames and passes the caller's
// own keys at once, until a set time has passed without a frame.
//
// The reader owns no clock and no output: it is given the connection, the
// time, when the next clock tick falls and what to do before it sleeps, so
// that it is tested alone, fed bytes in virtual time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/wire/connection.h"
#include "platform/wire/input_queue.h"
#include "platform/wire/key_translate.h"
#include "platform/wire/zmodem_frames.h"

struct KeyReader {
    Connection* connection = nullptr;
    std::chrono::steady_clock::time_point (*now)() = std::chrono::steady_clock::now;
    KeyTranslator translator;
    InputQueue keys;  // bytes read and translated, not yet handed out
    // The lone ESC the translator took back, once the rest of its sequence
    // came: how many keys go out before it (0: it has gone out), so that
    // the poll after it can tell the browser's escape check.
    bool esc_taken_back = false;
    size_t keys_before_esc = 0;
    std::chrono::steady_clock::time_point last_input{};
    // The browser's reads of the clock since its last key poll: only its
    // escape check reads it. moved: a reading differed from the one before.
    uint32_t clock_seen = 0;
    bool clock_read = false;
    bool clock_moved = false;
    // The escape check under way has been handed its stand-in key.
    bool check_told = false;
    // Frames are watched for until frames_quiet has passed since the last.
    bool watching_frames = false;
    ZmodemFrames frames;
    std::chrono::milliseconds frames_quiet{0};
    std::chrono::steady_clock::time_point last_frame{};
};

// What a key poll needs from the host: the browser's clock, counted in
// ticks from tick_origin, and what to do before it sleeps (send what the
// browser drew).
//
// A poll that finds nothing sleeps until input comes, or until the first
// moment the browser could act on without it: the clock's next tick when
// the browser read the clock since its last poll (its escape check counts
// ticks), the end of a held sequence's wait, and wake_by, the host's own
// next deadline (none: the time point's maximum). An idle browser that
// reads no clock therefore costs no wakeup.
struct KeyPoll {
    std::chrono::steady_clock::time_point tick_origin;
    std::chrono::milliseconds tick{55};
    std::function<void()> before_sleep;
    bool typing = false;  // the browser is at a prompt that types its keys
    std::chrono::steady_clock::time_point wake_by = std::chrono::steady_clock::time_point::max();
};

// Starts reading keys on connection at time now; translate turns the
// terminal's cursor keys into the keypad digits.
void key_reader_start(KeyReader& r, Connection& connection, std::chrono::steady_clock::time_point (*now)(),
                      bool translate);

// Reads what the connection has within timeout_ms into the key queue, as
// much as the queue has room for; with no room it only waits.
void key_reader_pull(KeyReader& r, int timeout_ms);

// The terminal probe, which read keys through the translator and the
// queue, is over: an ESC split from its sequence during it is not taken
// back, since the keys after it are already queued.
void key_reader_probed(KeyReader& r);

// The browser read the clock, which showed ticks.
void key_reader_saw_clock(KeyReader& r, uint32_t ticks);

// The key the browser's poll gets, or 0, as the rules above say.
int16_t key_reader_poll(KeyReader& r, const KeyPoll& poll);

// The keys queued, what the reader holds or waits for, and an ESC it took
// back, forgotten (a child program has had the line).
void key_reader_forget(KeyReader& r);

// A transfer has ended: from now until quiet has passed without a frame,
// a ZMODEM receiver's frames are dropped before they turn into keys.
void key_reader_watch_frames(KeyReader& r, std::chrono::milliseconds quiet);
