// Recognises ESC [ A-D, ESC [ H / F, ESC [ 1~ 4~ 5~ 6~ and ESC O A-D / H / F.
#include "platform/wire/key_translate.h"

namespace {

constexpr char ESC = 0x1b;

// The keypad digit for a final letter: up 8, down 2, right 6, left 4,
// home 7, end 1.
char digit_for_letter(char final)
{
    switch (final) {
    case 'A': return '8';
    case 'B': return '2';
    case 'C': return '6';
    case 'D': return '4';
    case 'H': return '7';
    case 'F': return '1';
    default: return 0;
    }
}

// The keypad digit for ESC [ n ~: home 1, end 4, page up 5, page down 6.
char digit_for_number(const std::string& number)
{
    if (number == "1")
        return '7';
    if (number == "4")
        return '1';
    if (number == "5")
        return '9';
    if (number == "6")
        return '3';
    return 0;
}

// What a held sequence plus byte comes to: a digit, 0 when the sequence
// cannot be a known key, or 1 while it may still become one.
char match(const std::string& held, char byte)
{
    if (held.size() == 1)
        return byte == '[' || byte == 'O' ? 1 : 0;
    if (held.size() == 2 && (byte < '0' || byte > '9'))
        return digit_for_letter(byte);
    if (held[1] == 'O')
        return 0;
    std::string number = held.substr(2);
    if (byte >= '0' && byte <= '9')
        return number.size() < 2 ? 1 : 0;
    return byte == '~' ? digit_for_number(number) : 0;
}

}  // namespace

void translate_key_byte(KeyTranslator& t, uint8_t byte, std::string& keys)
{
    char ch = static_cast<char>(byte);
    if (!t.enabled) {
        keys += ch;
        return;
    }
    if (t.held.empty()) {
        if (ch == ESC)
            t.held = ch;
        else
            keys += ch;
        return;
    }
    char result = match(t.held, ch);
    if (result == 1) {
        t.held += ch;
        return;
    }
    if (result != 0) {
        keys += result;
        t.held.clear();
        return;
    }
    // Not a key we know: the sequence goes on as typed; a new ESC starts over.
    keys += t.held;
    t.held.clear();
    if (ch == ESC)
        t.held = ch;
    else
        keys += ch;
}

void translate_key_timeout(KeyTranslator& t, std::string& keys)
{
    keys += t.held;
    t.held.clear();
}
