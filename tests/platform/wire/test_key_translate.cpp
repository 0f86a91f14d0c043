// --arrow-keys: terminal key sequences in, keypad digits out, fed bytes and
// time-outs instead of a clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/wire/key_translate.h"

namespace {

// Feeds each burst of bytes, with a time-out after each one.
std::string translate(bool enabled, const std::vector<std::string>& bursts)
{
    KeyTranslator t;
    t.enabled = enabled;
    std::string keys;
    for (const auto& burst : bursts) {
        for (char ch : burst)
            translate_key_byte(t, static_cast<uint8_t>(ch), keys);
        translate_key_timeout(t, keys);
    }
    return keys;
}

TEST(KeyTranslate, CursorPageAndHomeEndBecomeKeypadDigits)
{
    struct Case {
        std::vector<std::string> bursts;
        std::string keys;
    } cases[] = {
        {{"\x1b[A\x1b[B\x1b[C\x1b[D"}, "8264"},
        {{"\x1bOA\x1bOB\x1bOC\x1bOD"}, "8264"},
        {{"\x1b[5~\x1b[6~"}, "93"},
        {{"\x1b[H\x1b[F\x1b[1~\x1b[4~\x1bOH\x1bOF"}, "717171"},
        {{"t\x1b[Bu"}, "t2u"},
        // A sequence split across two reads without a pause is still one key.
        {{"\x1b["
          "5"},
         "\x1b[5"},
        {{"\x1b\x1b[A"},
         "\x1b"
         "8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(translate(true, c.bursts), c.keys) << c.keys;

    KeyTranslator t;
    t.enabled = true;
    std::string keys;
    for (char ch : std::string("\x1b["))
        translate_key_byte(t, static_cast<uint8_t>(ch), keys);
    EXPECT_EQ(keys, "");
    translate_key_byte(t, '6', keys);
    translate_key_byte(t, '~', keys);
    EXPECT_EQ(keys, "3");
}

TEST(KeyTranslate, EverythingElsePassesAsTyped)
{
    struct Case {
        std::vector<std::string> bursts;
        std::string keys;
    } cases[] = {
        {{"\x1b"}, "\x1b"},  // a lone ESC, after the pause
        {{"\x1b", "\x1b"}, "\x1b\x1b"},
        {{"\x1b["}, "\x1b["},
        {{"\x1b[2~"}, "\x1b[2~"},      // Insert
        {{"\x1b[15~"}, "\x1b[15~"},    // F5
        {{"\x1b[1;5A"}, "\x1b[1;5A"},  // Ctrl-Up
        {{"\x1bOP"}, "\x1bOP"},        // F1
        {{"\x1b[Z"}, "\x1b[Z"},        // Shift-Tab
        {{"\x1bx"}, "\x1bx"},
        {{"abc\r\t82"}, "abc\r\t82"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(translate(true, c.bursts), c.keys) << c.keys;
    EXPECT_EQ(translate(false, {"\x1b[A\x1b[6~"}), "\x1b[A\x1b[6~");
}

}  // namespace
