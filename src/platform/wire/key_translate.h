// The terminal's cursor, page and home/end keys as the keypad digits the
// browser navigates with (--arrow-keys).
//
// The translator is fed the caller's bytes one at a time and told when no
// further byte came in time, so it is tested without a clock. It holds back
// only the start of an escape sequence it might still recognise; everything
// else passes at once and unchanged, and a sequence it does not know is
// passed whole, so the browser's own lone-ESC check still swallows it.
#pragma once

#include <cstdint>
#include <string>

struct KeyTranslator {
    bool enabled = false;
    std::string held;  // ESC and what followed it so far
};

// Appends to keys what the byte completes: the byte itself, a keypad digit,
// or a held sequence that turned out to be none of the known keys.
void translate_key_byte(KeyTranslator& t, uint8_t byte, std::string& keys);

// No further byte arrived in time: what is held goes out as it was typed.
void translate_key_timeout(KeyTranslator& t, std::string& keys);
