#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/door/dropfile.h"

namespace {

// The eleven lines of a DOOR32.SYS, with lines replaced as given.
std::string door32(std::map<int, std::string> lines = {}, const char* eol = "\n")
{
    const char* base[] = {"2",      "5",   "38400", "Mystic 1.12", "1", "James Coyle",
                          "g00r00", "255", "58",    "1",           "3"};
    std::string out;
    for (int n = 1; n <= 11; ++n)
        out += (lines.count(n) ? lines[n] : base[n - 1]) + eol;
    return out;
}

// A DOOR.SYS of count lines, the fields Varok reads filled in.
std::string door_sys(std::map<int, std::string> lines = {}, int count = 52)
{
    std::map<int, std::string> base = {{1, "COM1:"}, {4, "2"},   {10, "John Doe"}, {18, "3600"},
                                       {19, "60"},   {20, "GR"}, {21, "25"},       {36, "jd"}};
    std::string out;
    for (int n = 1; n <= count; ++n) {
        std::string v = lines.count(n) ? lines[n] : base.count(n) ? base[n] : "X";
        out += v + "\r\n";
    }
    return out;
}

}  // namespace

TEST(DropFile, Door32FieldsAndQuirks)
{
    struct Case {
        const char* what;
        std::string text;
        DropComm comm;
        int handle, node, minutes;
        bool ansi;
        const char* alias;
    } cases[] = {
        {"telnet socket, LF", door32(), DropComm::telnet, 5, 3, 58, true, "g00r00"},
        {"CR LF, standard I/O, ASCII", door32({{2, "-1"}, {10, "0"}}, "\r\n"), DropComm::telnet, -1, 3, 58,
         false, "g00r00"},
        {"more than a day is unlimited", door32({{9, "9999"}}), DropComm::telnet, 5, 3, -1, true, "g00r00"},
        {"WWIV writes seconds", door32({{1, "0"}, {4, "WWIV 5.7"}, {9, "1200"}, {10, "2"}}), DropComm::local,
         5, 3, 20, true, "g00r00"},
        {"no alias, no final newline, trailing blanks",
         door32({{7, " "}, {11, "1 "}}).substr(0, door32({{7, " "}, {11, "1 "}}).size() - 1),
         DropComm::telnet, 5, 1, 58, true, "James Coyle"},
        {"extra lines and a DOS end mark", door32({{1, "1"}}) + "extra\n\x1A", DropComm::serial, 5, 3, 58,
         true, "g00r00"},
        {"controls in the alias", door32({{7, "\x1B[2Jx\x18"}}), DropComm::telnet, 5, 3, 58, true, "?[2Jx?"},
    };
    for (const auto& c : cases) {
        DropFile d;
        std::string error;
        ASSERT_TRUE(parse_door32(c.text, "DOOR32.SYS", d, error)) << c.what << ": " << error;
        EXPECT_EQ(d.comm, c.comm) << c.what;
        EXPECT_EQ(d.handle, c.handle) << c.what;
        EXPECT_EQ(d.node, c.node) << c.what;
        EXPECT_EQ(d.minutes_left, c.minutes) << c.what;
        EXPECT_EQ(d.ansi, c.ansi) << c.what;
        EXPECT_EQ(d.alias, c.alias) << c.what;
    }
}

TEST(DropFile, Door32Errors)
{
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "d32: is empty: expected 11 lines"},
        {"2\n5\n38400\nX\n1\nA\nB\n10\n", "d32: ends after line 8: expected 11 lines"},
        {door32({{1, "3"}}),
         "d32: line 1: expected the comm type, 0 (local), 1 (serial) or 2 (telnet), got \"3\""},
        {door32({{2, "-2"}}),
         "d32: line 2: expected the comm or socket handle, -1 (standard I/O) or more, got \"-2\""},
        {door32({{2, ""}}),
         "d32: line 2: expected the comm or socket handle, -1 (standard I/O) or more, got \"\""},
        {door32({{9, "58 min"}}),
         "d32: line 9: expected the minutes left, a whole number of 0 or more, got \"58 min\""},
        {door32({{9, "-5"}}),
         "d32: line 9: expected the minutes left, a whole number of 0 or more, got \"-5\""},
        {door32({{9, "99999999999999999999"}}),
         "d32: line 9: expected the minutes left, a whole number of 0 or more, "
         "got \"99999999999999999999\""},
        {door32({{10, "5"}}), "d32: line 10: expected the emulation, 0 (ASCII) to 4, got \"5\""},
        {door32({{11, "1\x1B[5m" + std::string(50, 'x')}}),
         "d32: line 11: expected the node number, 0 to 65535, got "
         "\"1?[5mxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\""},
    };
    for (const auto& c : cases) {
        DropFile d;
        std::string error;
        EXPECT_FALSE(parse_door32(c.text, "d32", d, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(DropFile, DoorSysFieldsAndQuirks)
{
    struct Case {
        const char* what;
        std::string text;
        DropComm comm;
        int node, minutes, rows;
        bool ansi;
        const char* alias;
    } cases[] = {
        {"52 lines", door_sys(), DropComm::serial, 2, 60, 25, true, "jd"},
        {"31 lines, local, no graphics", door_sys({{1, "COM0:"}, {20, "NG"}}, 31), DropComm::local, 2, 60, 25,
         false, "John Doe"},
        {"7-bit, lower case, no colon", door_sys({{1, "com3"}, {20, "7e"}}), DropComm::serial, 2, 60, 25,
         false, "jd"},
        {"seconds on the minutes line", door_sys({{18, "1200"}, {19, "1200"}}), DropComm::serial, 2, 20, 25,
         true, "jd"},
        {"more than a day is unlimited", door_sys({{18, "300000"}, {19, "5000"}}), DropComm::serial, 2, -1,
         25, true, "jd"},
        {"a few minutes", door_sys({{18, "0"}, {19, "5"}}), DropComm::serial, 2, 5, 25, true, "jd"},
    };
    for (const auto& c : cases) {
        DropFile d;
        std::string error;
        ASSERT_TRUE(parse_door_sys(c.text, "DOOR.SYS", d, error)) << c.what << ": " << error;
        EXPECT_EQ(d.comm, c.comm) << c.what;
        EXPECT_EQ(d.handle, -1) << c.what;
        EXPECT_EQ(d.node, c.node) << c.what;
        EXPECT_EQ(d.minutes_left, c.minutes) << c.what;
        EXPECT_EQ(d.screen_rows, c.rows) << c.what;
        EXPECT_EQ(d.ansi, c.ansi) << c.what;
        EXPECT_EQ(d.alias, c.alias) << c.what;
    }
}

// What access by level and the upload ratio read: a number, or -1 where the
// line holds none, which is no error.
TEST(DropFile, LevelsAndCountsWhereTheFileGivesThem)
{
    const struct {
        const char* what;
        std::string text;
        bool door32;
        int level;
        int64_t uploads, downloads;
    } cases[] = {
        {"DOOR32.SYS line 8", door32(), true, 255, -1, -1},
        {"DOOR32.SYS no number", door32({{8, "Sysop"}}), true, -1, -1, -1},
        {"DOOR.SYS lines 15, 28, 29", door_sys({{15, "100"}, {28, " 3 "}, {29, "42"}}), false, 100, 3, 42},
        {"DOOR.SYS 31 lines, none given", door_sys({}, 31), false, -1, -1, -1},
        {"DOOR.SYS negative and huge", door_sys({{15, "-5"}, {28, "99999999999999999999"}}), false, -1, -1,
         -1},
    };
    for (const auto& c : cases) {
        DropFile d;
        std::string error;
        ASSERT_TRUE(c.door32 ? parse_door32(c.text, "d", d, error) : parse_door_sys(c.text, "d", d, error))
            << c.what << ": " << error;
        EXPECT_EQ(d.security_level, c.level) << c.what;
        EXPECT_EQ(d.uploads, c.uploads) << c.what;
        EXPECT_EQ(d.downloads, c.downloads) << c.what;
    }
}

// The last call: line 17's date in local time, at line 45's time in a file
// of 52 lines; a date that is none is no error, only no last call.
TEST(DropFile, DoorSysLastCall)
{
    auto local = [](int year, int month, int day, int hour, int minute) {
        struct tm parts {};
        parts.tm_year = year - 1900;
        parts.tm_mon = month - 1;
        parts.tm_mday = day;
        parts.tm_hour = hour;
        parts.tm_min = minute;
        parts.tm_isdst = -1;
        return static_cast<int64_t>(mktime(&parts));
    };
    struct Case {
        std::string text;
        int64_t at;
    } cases[] = {
        {door_sys({{17, "12/01/26"}, {45, "18:30"}}), local(2026, 12, 1, 18, 30)},
        {door_sys({{17, "12-01-26"}, {45, "X"}}), local(2026, 12, 1, 0, 0)},
        {door_sys({{17, "07/04/1999"}}, 31), local(1999, 7, 4, 0, 0)},
        {door_sys({{17, "02/30/26"}}), -1},
        {door_sys({{17, "13/01/26"}}), -1},
        {door_sys({{17, "12/01/26 junk"}}), -1},
        {door_sys(), -1},
    };
    for (const Case& c : cases) {
        DropFile d;
        std::string error;
        ASSERT_TRUE(parse_door_sys(c.text, "DOOR.SYS", d, error)) << error;
        EXPECT_EQ(d.last_call, c.at) << c.text.substr(0, 200);
    }
}

TEST(DropFile, DoorSysErrors)
{
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {door_sys({}, 30), "ds: ends after line 30: expected 31 or 52 lines"},
        {door_sys({{1, "LPT1:"}}),
         "ds: line 1: expected the port, COM0: (local) or COM1: to COM255:, got \"LPT1:\""},
        {door_sys({{1, "COM:"}}),
         "ds: line 1: expected the port, COM0: (local) or COM1: to COM255:, got \"COM:\""},
        {door_sys({{4, "node1"}}), "ds: line 4: expected the node number, 0 to 65535, got \"node1\""},
        {door_sys({{18, "1e3"}}),
         "ds: line 18: expected the seconds left, a whole number of 0 or more, got \"1e3\""},
        {door_sys({{19, ""}}),
         "ds: line 19: expected the minutes left, a whole number of 0 or more, got \"\""},
        {door_sys({{20, "RIP"}}), "ds: line 20: expected the graphics mode, GR, NG or 7E, got \"RIP\""},
        {door_sys({{21, "1000"}}), "ds: line 21: expected the screen rows, 0 to 999, got \"1000\""},
    };
    for (const auto& c : cases) {
        DropFile d;
        std::string error;
        EXPECT_FALSE(parse_door_sys(c.text, "ds", d, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(DropFile, FileNameMatchesWithoutCaseAndOnlyRegularFilesAreRead)
{
    char tmpl[] = "/tmp/varok-dropfile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::ofstream(dir + "/DOOR32.SYS") << door32();
    ASSERT_EQ(mkfifo((dir + "/door.sys").c_str(), 0600), 0);

    DropFile d;
    std::string error;
    EXPECT_TRUE(read_door32(dir + "/door32.sys", d, error)) << error;
    EXPECT_EQ(d.alias, "g00r00");

    EXPECT_FALSE(read_door_sys(dir + "/DOOR.SYS", d, error));
    EXPECT_EQ(error, dir + "/door.sys: not a regular file");

    EXPECT_FALSE(read_door32(dir + "/none.sys", d, error));
    EXPECT_EQ(error, dir + "/none.sys: cannot open: No such file or directory");
    std::filesystem::remove_all(dir);
}
