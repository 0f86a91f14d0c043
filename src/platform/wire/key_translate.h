// The terminal's cursor, page and home/end keys as the keypad digits the
// browser navigates with.
//
// The translator is fed the caller's bytes one at a time and told when no
// further byte came in time, so it is tested without a clock. It holds back
// only an escape sequence that is not complete yet; every other byte passes
// at once and unchanged, but for DEL, which most terminals' Backspace key
// sends and which goes on as backspace (8). A complete sequence it knows
// becomes its digit, and one it does not know (a function key, a modified
// cursor key, a cursor position report) is dropped whole: the browser never
// receives the ESC of a sequence, which it would take for a lone ESC. ESC
// followed by anything but '[' or 'O' is the ESC key and then that key. A
// lone ESC goes on once no further byte followed it within a short wait.
//
// A cursor position report (ESC [ row ; col R), the terminal's answer to
// the probe of its character set, is never a key: it is dropped, and its
// position kept for the probe. Switched off (--classic), the bytes pass as
// typed, except that once a probe has asked (drop_reports) a report is still
// dropped, since its answer may come after the probe has stopped waiting.
// NUL bytes are dropped in every case: to the browser 0 means "no key".
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

struct CursorPosition {
    int row = 0;
    int col = 0;
};

struct KeyTranslator {
    bool enabled = false;
    bool drop_reports = false;             // when not enabled: still drop reports
    std::string held;                      // ESC and what followed it so far
    std::optional<CursorPosition> report;  // the last report dropped, for the probe
    // A lone ESC has gone out and nothing has come since: a '[' or 'O' now
    // is the rest of its sequence, split in transit.
    bool esc_out = false;
    // That rest has come: the ESC that went out began a sequence, and the
    // host takes it back (see the key poll); set until the host has seen it.
    bool esc_taken_back = false;
    // The key the last byte appended is a sequence's keypad digit, not a
    // key typed as it is.
    bool from_sequence = false;
};

// How long a lone ESC waits for the rest of a sequence before it counts as
// the ESC key. Terminals send a key's sequence in one write, so its bytes
// arrive together; the wait only covers a sequence split in transit. It is
// short because the browser's own escape check (four to five clock ticks)
// follows it, and ESC should leave within 300 ms in all; a key typed after
// it is no longer taken for part of a sequence, except a '[' or 'O' that
// goes on one (a sequence split by more than this wait: the host takes its
// ESC back).
constexpr std::chrono::milliseconds LONE_ESC_WAIT{20};
// How long the rest of a sequence already under way is waited for before
// what came of it is dropped; also how long after a lone ESC its rest may
// still come.
constexpr std::chrono::milliseconds SEQUENCE_WAIT{500};

// Appends to keys what the byte completes: the byte itself, a keypad digit,
// or nothing (a sequence held, or one dropped whole).
void translate_key_byte(KeyTranslator& t, uint8_t byte, std::string& keys);

// How long after the last byte the host waits before translate_key_timeout;
// zero when nothing is held and no lone ESC waits for its rest.
std::chrono::milliseconds translate_key_wait(const KeyTranslator& t);

// No further byte arrived in time: a lone ESC goes out, the start of a
// sequence is dropped (when switched off: goes out as typed); a lone ESC
// that went out no longer waits for its rest.
void translate_key_timeout(KeyTranslator& t, std::string& keys);

// True while text can still grow into a cursor position report, with one to
// four digits for the row and for the column.
bool cursor_report_prefix(const std::string& text);

// The position a whole cursor position report gives; none for other text.
std::optional<CursorPosition> cursor_report(const std::string& text);
