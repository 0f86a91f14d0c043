// The names files go by when they leave, made safe from their real names.
#include <gtest/gtest.h>

#include "platform/downloads/wire_names.h"

namespace {

// A real name leaves without control bytes, separators, a leading dash or
// dot; one that is not UTF-8 leaves as its 8.3 alias.
TEST(WireNames, RealNamesMadeSafe)
{
    struct Case {
        const char* real;
        const char* sent;
    } cases[] = {
        {"a file with spaces and a very long name.txt", "a file with spaces and a very long name.txt"},
        {"bad\x1b[2Jname.txt", "bad_[2Jname.txt"},
        {"two\nlines\r.txt", "two_lines_.txt"},
        {"can\x18\x18\x18.bin", "can___.bin"},
        {"del\x7f and c1 \xc2\x9b.txt", "del_ and c1 _.txt"},
        {"back\\slash.txt", "back_slash.txt"},
        {"-c ls.bin", "_c ls.bin"},
        {".hidden", "_hidden"},
        {"..", "_."},
        {"caf\xc3\xa9 \xe2\x82\xac.txt", "caf\xc3\xa9 \xe2\x82\xac.txt"},
        {"latin1 caf\xe9.txt", ""},
        {"overlong \xc0\xaf.txt", ""},
        {"surrogate \xed\xa0\x80.txt", ""},
        {"cut \xe2\x82", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wire_name(c.real), c.sent) << c.real;
    EXPECT_EQ(wire_name_or("latin1 caf\xe9.txt", "LATIN1~1.TXT"), "LATIN1~1.TXT");
    EXPECT_EQ(wire_path("DOCS/CAFE~1/README~1.TXT", "docs/caf\xe9/Read me.txt"), "docs/CAFE~1/Read me.txt");
    EXPECT_EQ(wire_path("DOCS/A.TXT", "a.txt"), "DOCS/A.TXT");
}

}  // namespace
