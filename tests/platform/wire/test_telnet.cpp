#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/wire/telnet.h"

using namespace std::string_literals;

namespace {

struct Decoded {
    std::string keys;
    std::string wire;
    bool ok = true;
};

// Feeds the input in the given pieces to a fresh layer.
Decoded feed_pieces(const std::vector<std::string>& pieces, bool binary = false)
{
    Telnet t;
    t.set_binary_input(binary);
    Decoded d;
    for (const auto& p : pieces)
        d.ok = t.feed(p, d.keys, d.wire) && d.ok;
    return d;
}

// One byte per read.
std::vector<std::string> bytes(const std::string& in)
{
    std::vector<std::string> all;
    for (char c : in)
        all.push_back(std::string(1, c));
    return all;
}

// Every way of cutting the input into two reads, and one byte per read.
std::vector<std::vector<std::string>> splits(const std::string& in)
{
    std::vector<std::vector<std::string>> all;
    for (size_t i = 0; i <= in.size(); ++i)
        all.push_back({in.substr(0, i), in.substr(i)});
    all.push_back(bytes(in));
    return all;
}

std::string compress2_then_100000_a()
{
    // zlib's stream of 100000 'A', as a peer would send it after COMPRESS2.
    return "\xFF\xFA\x56\xFF\xF0"s +
           "\x78\x9C\xED\xC1\x31\x01\x00\x00\x00\xC2\xA0\x6C\xEB\x5F\xCA\x1A\x1E\x40\x01"s +
           std::string(96, '\0') + "\xAF\x06\xE2\x0C\x34\x6E"s;
}

}  // namespace

TEST(Telnet, CommandsAndLineEndsAreDecodedHoweverTheReadsFall)
{
    struct Case {
        const char* what;
        std::string in;
        std::string keys;
        std::string wire;
    } cases[] = {
        {"two-byte command",
         "a\xFF\xF1"
         "b"s,
         "ab", ""},
        {"AYT and GA",
         "a\xFF\xF6\xFF\xF9"
         "b"s,
         "ab", ""},
        {"unsolicited WILL",
         "a\xFF\xFB\x18"
         "b"s,
         "ab", "\xFF\xFE\x18"s},
        {"unsolicited DO",
         "a\xFF\xFD\x1F"
         "b"s,
         "ab", "\xFF\xFC\x1F"s},
        {"WONT and DONT of what is off",
         "\xFF\xFC\x01\xFF\xFE\x00"
         "b"s,
         "b", ""},
        {"sub-negotiation",
         "a\xFF\xFA\x18\x00xterm\xFF\xF0"
         "b"s,
         "ab", ""},
        {"IAC IAC inside a sub-negotiation",
         "\xFF\xFA\x1F\x00\x50\xFF\xFF\x00\x18\xFF\xF0"
         "x"s,
         "x", ""},
        {"IAC IAC",
         "a\xFF\xFF"
         "b"s,
         "a\xFF"
         "b"s,
         ""},
        {"CR", "a\rb", "a\rb", ""},
        {"CR LF", "a\r\nb", "a\rb", ""},
        {"CR NUL", "a\r\0b"s, "a\rb", ""},
        {"lone LF", "a\nb", "a\rb", ""},
        {"runs of line ends", "\r\r\n\n\n\r", "\r\r\r\r\r", ""},
        {"a command between CR and LF", "\r\xFF\xF1\n"s, "\r", ""},
        {"0xF0 as data", "\xF0\xFF\xF1\xF0"s, "\xF0\xF0"s, ""},
    };
    for (const auto& c : cases) {
        for (const auto& pieces : splits(c.in)) {
            Decoded d = feed_pieces(pieces);
            EXPECT_TRUE(d.ok) << c.what;
            EXPECT_EQ(d.keys, c.keys) << c.what << " in " << pieces.size() << " reads";
            EXPECT_EQ(d.wire, c.wire) << c.what << " in " << pieces.size() << " reads";
        }
    }
}

TEST(Telnet, BinaryInputKeepsLineEndsAndStillRemovesCommands)
{
    std::string in = "\r\n\r\0\n\xFF\xFF\xFF\xF1\xFF\xFB\x18z"s;
    for (const auto& pieces : splits(in)) {
        Decoded d = feed_pieces(pieces, true);
        EXPECT_EQ(d.keys, "\r\n\r\0\n\xFFz"s);
        EXPECT_EQ(d.wire, "\xFF\xFE\x18"s);
    }
}

TEST(Telnet, OutputDoublesOnlyIac)
{
    Telnet t;
    std::string wire;
    t.encode("a\xFF\xFF"
             "b\r\n\x1B[0m\0"s,
             wire);
    EXPECT_EQ(wire, "a\xFF\xFF\xFF\xFF"
                    "b\r\n\x1B[0m\0"s);

    // What the layer sends, the caller's side decodes back byte for byte.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    wire.clear();
    t.encode(all, wire);
    Decoded d = feed_pieces({wire}, true);
    EXPECT_EQ(d.keys, all);
}

TEST(Telnet, NegotiatesOnceAndNeverLoops)
{
    Telnet t;
    EXPECT_EQ(t.start_negotiation(), "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x03\xFF\xFD\x00"s);
    EXPECT_FALSE(t.binary_both_ways());

    std::string keys, wire;
    // The caller agrees to everything: nothing more is said.
    EXPECT_TRUE(t.feed("\xFF\xFD\x01\xFF\xFD\x03\xFF\xFD\x00\xFF\xFB\x03\xFF\xFB\x00"s, keys, wire));
    EXPECT_EQ(wire, "");
    EXPECT_TRUE(t.binary_both_ways());
    // Saying it again changes nothing and is not answered.
    EXPECT_TRUE(t.feed("\xFF\xFD\x00\xFF\xFB\x00"s, keys, wire));
    EXPECT_EQ(wire, "");
    // The caller's echo is refused.
    EXPECT_TRUE(t.feed("\xFF\xFB\x01"s, keys, wire));
    EXPECT_EQ(wire, "\xFF\xFE\x01"s);
    // Binary withdrawn by the caller is acknowledged once.
    wire.clear();
    EXPECT_TRUE(t.feed("\xFF\xFC\x00\xFF\xFC\x00"s, keys, wire));
    EXPECT_EQ(wire, "\xFF\xFE\x00"s);
    EXPECT_FALSE(t.binary_both_ways());
    EXPECT_EQ(keys, "");
}

TEST(Telnet, RefusalsOfWhatTheCallerDeclinedAreNotRepeated)
{
    Telnet t;
    t.start_negotiation();
    std::string keys, wire;
    EXPECT_TRUE(t.feed("\xFF\xFE\x01\xFF\xFC\x00\xFF\xFE\x00"s, keys, wire));
    EXPECT_EQ(wire, "");
    EXPECT_FALSE(t.binary_both_ways());
}

TEST(Telnet, HostileInputEndsTheSession)
{
    struct Case {
        const char* what;
        std::string in;
    } cases[] = {
        {"COMPRESS2", "ab" + compress2_then_100000_a()},
        {"sub-negotiation over 16 KiB", "ab\xFF\xFA\x18"s + std::string(17000, 'x') + "\xFF\xF0zz"s},
        {"command inside a sub-negotiation", "ab\xFF\xFA\x56\xFF\xFB\x01"
                                             "zz"s},
    };
    for (const auto& c : cases) {
        for (const auto& pieces : {std::vector<std::string>{c.in}, bytes(c.in)}) {
            Telnet t;
            std::string keys, wire;
            bool ok = true;
            for (const auto& p : pieces)
                ok = t.feed(p, keys, wire) && ok;
            EXPECT_FALSE(ok) << c.what;
            EXPECT_TRUE(t.violated()) << c.what;
            EXPECT_EQ(keys, "ab") << c.what;
            EXPECT_EQ(wire, "") << c.what;
            EXPECT_FALSE(t.feed("more\xFF\xFB\x18"s, keys, wire));
            EXPECT_EQ(keys, "ab") << c.what;
            EXPECT_EQ(wire, "") << c.what;
        }
    }
}
