// The names files go by when they leave, made safe from their real names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Within one batch or archive no two files go by the same name, and no
// name is both a file and a folder another file lies in: the real name if
// it is free, else the 8.3 one, else the 8.3 one numbered.
TEST(WireNames, EachNameIsGivenOnce)
{
    struct Case {
        const char* name;
        std::vector<std::string> wanted;  // real name, 8.3 name; in order
        std::vector<std::string> given;
    } cases[] = {
        {"alike once made safe", {"a_b", "A_B", "a_b", "A_B~1", "a_b", "A_B~2"}, {"a_b", "A_B~1", "A_B~2"}},
        {"then numbered",
         {"README.TXT", "README.TXT", "README.TXT", "README.TXT"},
         {"README.TXT", "README (2).TXT"}},
        {"numbered before no extension", {"x", "X", "x", "X", "x", "X"}, {"x", "X", "X (2)"}},
        {"a file where a folder is needed",
         {"q/x_y", "Q/X_Y~1", "q/x_y/z", "Q/X_Y/Z"},
         {"Q/X_Y~1", "q/x_y/z"}},
        {"a folder where a file already is",
         {"q/x_y/z", "Q/X_Y/Z", "q/x_y", "Q/X_Y~1"},
         {"q/x_y/z", "Q/X_Y~1"}},
        {"the 8.3 path's folders too", {"d/a", "D/A", "D", "D~1", "D/B", "D/B"}, {"d/a", "D~1", "D/B"}},
    };
    for (const Case& c : cases) {
        TakenNames taken;
        for (size_t i = 0; i < c.wanted.size(); i += 2) {
            reserve_folders(taken, c.wanted[i]);
            reserve_folders(taken, c.wanted[i + 1]);
        }
        std::vector<std::string> given;
        for (size_t i = 0; i < c.wanted.size(); i += 2)
            given.push_back(take_name(taken, c.wanted[i], c.wanted[i + 1]));
        EXPECT_EQ(given, c.given) << c.name;
    }
}

}  // namespace
