// Which character set the caller's terminal shows, found by asking it.
//
// The probe writes one character of three UTF-8 bytes in the top left cell
// and asks where the cursor is (ESC [ 6 n). A UTF-8 terminal shows one
// character and answers column 2; a code page 437 terminal shows three and
// answers column 4. A terminal that does not answer within PROBE_WAIT, or
// answers another column, gets the fallback. The character is U+28FF, a
// Braille pattern: one column wide in every UTF-8 terminal (it is of neutral
// East Asian width, so not even terminals that draw ambiguous characters two
// wide widen it), and its bytes E2 A3 BF are printable in every 8-bit code
// page, none of them a C1 control that a Latin-1 terminal would swallow.
//
// TerminalProbe is fed the caller's bytes and the time since the question,
// so it is tested without a clock. The bytes go through the session's key
// translator, the one reader of escape sequences, which takes the answer
// out and turns everything else into keys, kept in order; the probe only
// waits for the answer and decides. Once it has decided, the bytes still
// go through the translator, which drops an answer that comes too late.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/wire/connection.h"
#include "platform/wire/encoder.h"
#include "platform/wire/input_queue.h"
#include "platform/wire/key_translate.h"

// How long the probe waits for the terminal's answer.
constexpr std::chrono::milliseconds PROBE_WAIT{1000};

// How the probe came to its choice.
enum class ProbeOutcome {
    pending,
    utf8,       // answered column 2
    cp437,      // answered column 4
    other,      // answered another column: the fallback
    no_answer,  // nothing in time: the fallback
};

struct TerminalProbe {
    Charset fallback = Charset::cp437;
    ProbeOutcome outcome = ProbeOutcome::pending;
    Charset charset = Charset::cp437;           // the choice, once outcome is not pending
    std::chrono::milliseconds last_byte_at{0};  // since the question
};

// The bytes that ask the question: to the top left cell, the character, and
// the cursor position request.
std::string probe_question();

// The bytes that take the character off the screen again: as many spaces as
// the terminal showed columns for it, from the top left cell.
std::string probe_erasure(const TerminalProbe& p);

// Bytes from the caller that arrived at the time given since the question,
// through the translator t (which the probe sets to drop reports) into keys.
void probe_feed(TerminalProbe& p, KeyTranslator& t, std::string_view bytes, std::chrono::milliseconds at,
                std::string& keys);

// Time passes: a held ESC whose wait is over goes on as a key, and at
// PROBE_WAIT without an answer the fallback is chosen.
void probe_elapsed(TerminalProbe& p, KeyTranslator& t, std::chrono::milliseconds at, std::string& keys);

inline bool probe_done(const TerminalProbe& p) { return p.outcome != ProbeOutcome::pending; }

// Asks the terminal on connection c and waits for the answer, at most
// PROBE_WAIT, or less when the caller goes or a stop signal comes; the
// character is erased again before it returns. What the caller typed
// meanwhile is translated by t into keys, and read only while keys has room:
// a queue that a flood has filled ends the wait with the fallback, since an
// answer would be stuck behind it. Returns the probe with its choice.
TerminalProbe probe_terminal(Connection& c, Charset fallback, KeyTranslator& t, InputQueue& keys);
