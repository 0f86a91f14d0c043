// Recognises ESC [ A-D / H / F, ESC [ 1~ 4~ 5~ 6~ 7~ 8~ and ESC O A-D / H /
// F. A sequence is ESC [ or ESC O, parameter and intermediate bytes, then
// one final byte (0x40-0x7E); the Linux console's ESC [ [ A-E is one too.
// ESC and any other byte are the ESC key and that byte's key: an ESC typed
// just before a key arrives that way (the browser's escape check then
// decides what the ESC does), and so does Alt with a key.
#include "platform/wire/key_translate.h"

#include <utility>

namespace {

constexpr char ESC = 0x1b;
constexpr uint8_t DEL = 0x7f;
constexpr uint8_t BACKSPACE = 0x08;

// Longer than any key's sequence; what grows beyond it is dropped.
constexpr size_t MAX_SEQUENCE = 32;

// Where a held sequence stands after one more byte.
enum class Step {
    hold,      // it may go on
    complete,  // the byte ended it
    broken,    // the byte cannot be part of it
};

Step sequence_step(const std::string& held, char byte)
{
    auto b = static_cast<unsigned char>(byte);
    if (held.size() == 1)
        return byte == '[' || byte == 'O' ? Step::hold : Step::broken;
    if (held == "\x1b[" && byte == '[')
        return Step::hold;
    if (held == "\x1b[[")
        return b >= 0x40 && b <= 0x7E ? Step::complete : Step::broken;
    if (b >= 0x20 && b <= 0x3F)
        return held.size() < MAX_SEQUENCE ? Step::hold : Step::broken;
    return b >= 0x40 && b <= 0x7E ? Step::complete : Step::broken;
}

// The keypad digit for a complete sequence, or 0 for one that is no key the
// browser uses.
char digit_for(const std::string& seq)
{
    if (seq.size() == 3 && (seq[1] == '[' || seq[1] == 'O')) {
        switch (seq[2]) {
        case 'A': return '8';
        case 'B': return '2';
        case 'C': return '6';
        case 'D': return '4';
        case 'H': return '7';
        case 'F': return '1';
        default: return 0;
        }
    }
    if (seq.size() == 4 && seq[1] == '[' && seq[3] == '~') {
        switch (seq[2]) {
        case '1':
        case '7': return '7';
        case '4':
        case '8': return '1';
        case '5': return '9';
        case '6': return '3';
        default: return 0;
        }
    }
    return 0;
}

// A complete sequence: its digit, or nothing; a report is kept for the probe.
void complete(KeyTranslator& t, std::string& keys)
{
    if (auto position = cursor_report(t.held)) {
        t.report = position;
    } else if (char digit = digit_for(t.held)) {
        keys += digit;
        t.from_sequence = true;
    }
    t.held.clear();
}

// A byte with nothing held: ESC starts a sequence, anything else is a key.
void start_fresh(KeyTranslator& t, char ch, std::string& keys)
{
    if (ch == ESC)
        t.held = ch;
    else
        keys += ch;
}

// Switched off: only what may be a cursor position report is held, and
// only a whole one is dropped; everything else goes on as typed.
void pass_byte(KeyTranslator& t, char ch, std::string& keys)
{
    if (!t.drop_reports) {
        keys += ch;
        return;
    }
    if (t.held.empty()) {
        start_fresh(t, ch, keys);
        return;
    }
    std::string grown = t.held + ch;
    if (cursor_report(grown)) {
        t.held = grown;
        complete(t, keys);
    } else if (cursor_report_prefix(grown)) {
        t.held = grown;
    } else {
        keys += t.held;
        t.held.clear();
        start_fresh(t, ch, keys);
    }
}

}  // namespace

void translate_key_byte(KeyTranslator& t, uint8_t byte, std::string& keys)
{
    t.from_sequence = false;
    if (byte == 0)
        return;
    // The Backspace key of most terminals sends DEL.
    if (t.enabled && byte == DEL)
        byte = BACKSPACE;
    char ch = static_cast<char>(byte);
    if (!t.enabled) {
        pass_byte(t, ch, keys);
        return;
    }
    if (t.held.empty()) {
        // The rest of a sequence whose ESC went out as a lone one: the
        // sequence goes on as if it had come whole.
        if (std::exchange(t.esc_out, false) && (ch == '[' || ch == 'O')) {
            t.held = {ESC, ch};
            t.esc_taken_back = true;
            return;
        }
        start_fresh(t, ch, keys);
        return;
    }
    switch (sequence_step(t.held, ch)) {
    case Step::hold: t.held += ch; return;
    case Step::complete:
        t.held += ch;
        complete(t, keys);
        return;
    case Step::broken:
        // An ESC that no '[' or 'O' followed was the ESC key; a sequence
        // cut short is dropped. The byte starts afresh.
        if (t.held.size() == 1)
            keys += ESC;
        t.held.clear();
        start_fresh(t, ch, keys);
        return;
    }
}

std::chrono::milliseconds translate_key_wait(const KeyTranslator& t)
{
    if (t.held.empty())
        return t.esc_out ? SEQUENCE_WAIT : std::chrono::milliseconds{0};
    return t.held.size() == 1 ? LONE_ESC_WAIT : SEQUENCE_WAIT;
}

void translate_key_timeout(KeyTranslator& t, std::string& keys)
{
    const bool lone_esc = t.enabled && t.held.size() == 1;
    if (!t.enabled || lone_esc)
        keys += t.held;
    t.held.clear();
    t.esc_out = lone_esc;
}

// Digits are counted per field, so a report of five-digit numbers (which no
// 80 x 25 screen can bring) is no report.
bool cursor_report_prefix(const std::string& text)
{
    if (text.size() < 2)
        return text == "\x1b";
    if (text[0] != ESC || text[1] != '[')
        return false;
    int digits = 0;
    bool second_field = false;
    for (size_t i = 2; i < text.size(); ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9' && digits < 4) {
            ++digits;
        } else if (c == ';' && !second_field && digits > 0) {
            second_field = true;
            digits = 0;
        } else {
            return false;
        }
    }
    return true;
}

std::optional<CursorPosition> cursor_report(const std::string& text)
{
    if (text.size() < 6 || text.back() != 'R')
        return std::nullopt;
    std::string body = text.substr(0, text.size() - 1);
    size_t semicolon = body.find(';');
    if (!cursor_report_prefix(body) || semicolon == std::string::npos || semicolon + 1 == body.size())
        return std::nullopt;
    return CursorPosition{std::stoi(body.substr(2, semicolon - 2)), std::stoi(body.substr(semicolon + 1))};
}
