// Terminal key sequences in, keypad digits out, fed bytes and time-outs
// instead of a clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/wire/key_translate.h"

namespace {

// Feeds each read of bytes in turn; a read of "" stands for the wait
// running out. taken_back gets whether a lone ESC that went out was taken
// back.
std::string translate(KeyTranslator t, const std::vector<std::string>& reads, bool* taken_back = nullptr)
{
    std::string keys;
    for (const auto& read : reads) {
        if (read.empty())
            translate_key_timeout(t, keys);
        for (char ch : read)
            translate_key_byte(t, static_cast<uint8_t>(ch), keys);
    }
    translate_key_timeout(t, keys);
    if (taken_back)
        *taken_back = t.esc_taken_back;
    return keys;
}

KeyTranslator translator(bool enabled, bool drop_reports = false)
{
    KeyTranslator t;
    t.enabled = enabled;
    t.drop_reports = drop_reports;
    return t;
}

const KeyTranslator ON = translator(true);
const KeyTranslator OFF = translator(false);
const KeyTranslator OFF_DROPPING_REPORTS = translator(false, true);

TEST(KeyTranslate, CursorPageAndHomeEndBecomeKeypadDigits)
{
    struct Case {
        std::vector<std::string> reads;
        std::string keys;
    } cases[] = {
        {{"\x1b[A\x1b[B\x1b[C\x1b[D"}, "8264"},
        {{"\x1bOA\x1bOB\x1bOC\x1bOD"}, "8264"},
        {{"\x1b[5~\x1b[6~"}, "93"},
        {{"\x1b[H\x1b[F\x1b[1~\x1b[4~\x1bOH\x1bOF\x1b[7~\x1b[8~"}, "71717171"},
        {{"t\x1b[Bu"}, "t2u"},
        // A sequence split across reads is still one key.
        {{"\x1b", "[", "6", "~"}, "3"},
        {{"\x1b[", "B"}, "2"},
        // ESC ESC: the first was the ESC key.
        {{"\x1b\x1b[A"},
         "\x1b"
         "8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(translate(ON, c.reads), c.keys) << c.keys;
}

// A lone ESC goes on once the wait runs out, and so does an ESC that no
// '[' or 'O' follows; every other sequence, whole or cut short, is
// dropped, so no stray ESC reaches the browser.
TEST(KeyTranslate, ALoneEscGoesOnAndOtherSequencesAreDroppedWhole)
{
    struct Case {
        std::vector<std::string> reads;
        std::string keys;
    } cases[] = {
        {{"\x1b"}, "\x1b"},
        {{"\x1b", "", "\x1b"}, "\x1b\x1b"},
        {{"\x1b\r"}, "\x1b\r"},
        {{"\x1b[2~x"}, "x"},     // Insert
        {{"\x1b[15~x"}, "x"},    // F5
        {{"\x1b[1;5Ax"}, "x"},   // Ctrl-Up
        {{"\x1bOPx"}, "x"},      // F1
        {{"\x1b[[Ax"}, "x"},     // F1 on the Linux console
        {{"\x1b[Zx"}, "x"},      // Shift-Tab
        {{"\x1b[1;4Rx"}, "x"},   // a cursor position report
        {{"\x1bxy"}, "\x1bxy"},  // ESC, then a key: both
        {{"\x1b"
          "2"},
         "\x1b"
         "2"},                      // ESC, then a digit
        {{"a\x7f"}, "a\b"},         // DEL is backspace
        {{"\x1b[", "", "x"}, "x"},  // cut short by the wait
        {{"\x1b[1\rx"}, "\rx"},     // cut short by a control byte
        {{"\x1b[" + std::string(40, '1') + "A"}, std::string(10, '1') + "A"},
        {{"abc\r\t82"}, "abc\r\t82"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(translate(ON, c.reads), c.keys) << c.keys;

    KeyTranslator t = ON;
    EXPECT_EQ(translate_key_wait(t), std::chrono::milliseconds(0));
    std::string keys;
    translate_key_byte(t, 0x1b, keys);
    EXPECT_EQ(translate_key_wait(t), LONE_ESC_WAIT);
    translate_key_byte(t, '[', keys);
    EXPECT_EQ(translate_key_wait(t), SEQUENCE_WAIT);
    EXPECT_EQ(keys, "");
}

// A sequence split after its ESC by more than the lone-ESC wait: the ESC
// has gone out, the rest still becomes the sequence's key (or nothing), and
// the ESC is marked taken back for the host. Only a '[' or 'O' right after
// the ESC, before the sequence wait ends, goes on a sequence.
TEST(KeyTranslate, ASequenceSplitAfterItsLoneEscTakesTheEscBack)
{
    struct Case {
        std::vector<std::string> reads;
        std::string keys;
        bool taken_back;
    } cases[] = {
        {{"\x1b", "", "[B"},
         "\x1b"
         "2",
         true},
        {{"\x1b", "", "O", "A"},
         "\x1b"
         "8",
         true},
        {{"\x1b", "", "[6", "~x"},
         "\x1b"
         "3x",
         true},
        {{"\x1b", "", "[15~x"}, "\x1bx", true},  // F5: dropped whole
        {{"\x1b", "", "[", "", "x"}, "\x1bx", true},
        {{"\x1b", "", "2"},
         "\x1b"
         "2",
         false},
        {{"\x1b", "", "\x1b[B"},
         "\x1b"
         "2",
         false},
        {{"\x1b", "", "x[B"}, "\x1bx[B", false},
        {{"\x1b", "", "", "[B"}, "\x1b[B", false},  // past the sequence wait
        {{"a[B"}, "a[B", false},
    };
    for (const auto& c : cases) {
        bool taken_back = false;
        EXPECT_EQ(translate(ON, c.reads, &taken_back), c.keys) << c.keys;
        EXPECT_EQ(taken_back, c.taken_back) << c.keys;
    }
    bool taken_back = true;
    EXPECT_EQ(translate(OFF, {"\x1b", "", "[B"}, &taken_back), "\x1b[B");
    EXPECT_FALSE(taken_back);

    KeyTranslator t = ON;
    std::string keys;
    translate_key_byte(t, 0x1b, keys);
    translate_key_timeout(t, keys);
    EXPECT_EQ(translate_key_wait(t), SEQUENCE_WAIT);
    translate_key_timeout(t, keys);
    EXPECT_EQ(translate_key_wait(t), std::chrono::milliseconds(0));
    EXPECT_EQ(keys, "\x1b");
}

// Switched off, every byte goes on as typed; after a probe, a cursor
// position report alone is still dropped.
TEST(KeyTranslate, SwitchedOffKeysPassAsTyped)
{
    EXPECT_EQ(translate(OFF, {"\x1b[A\x1b[6~\x1b[1;2R\x1b"}), "\x1b[A\x1b[6~\x1b[1;2R\x1b");
    struct Case {
        std::vector<std::string> reads;
        std::string keys;
    } cases[] = {
        {{"a\x1b[1;2Rb"}, "ab"},
        {{"\x1b[12", ";40R"}, ""},
        {{"\x1b[A\x1b[6~\x1b"}, "\x1b[A\x1b[6~\x1b"},
        {{"\x1b[1;", "", "x"}, "\x1b[1;x"},
        {{"\x1b[1;2A"}, "\x1b[1;2A"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(translate(OFF_DROPPING_REPORTS, c.reads), c.keys) << c.keys;
}

}  // namespace
