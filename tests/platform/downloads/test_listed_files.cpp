// The lists of DOS paths a download is given.
#include "menu_fixture.h"

TEST(MenuParse, PathLists)
{
    using List = std::vector<std::string>;
    EXPECT_EQ(parse_path_list("C:\\A.TXT\r\nC:\\B\\C.TXT\r\n"), (List{"C:\\A.TXT", "C:\\B\\C.TXT"}));
    EXPECT_EQ(parse_path_list("C:\\A.TXT\nC:\\B.TXT"), (List{"C:\\A.TXT", "C:\\B.TXT"}));
    EXPECT_EQ(parse_path_list("\r\n\nC:\\A.TXT\r\n \t\r\n\r\n"), (List{"C:\\A.TXT"}));
    EXPECT_EQ(parse_path_list(""), List{});
}

// Beside a limit, what is asked rounds up and what is left rounds down, so
// a request over the limit never reads as one that fits.
TEST(SizeText, RoundsTheWayEachSideOfALimitNeeds)
{
    const struct {
        uint64_t bytes;
        const char* nearest;
        const char* up;
        const char* down;
    } cases[] = {
        {1023, "1023 bytes", "1023 bytes", "1023 bytes"},
        {1024, "1 KB", "1 KB", "1 KB"},
        {1025, "1 KB", "1.1 KB", "1 KB"},
        {1536, "1.5 KB", "1.5 KB", "1.5 KB"},
        {1029120, "1005 KB", "1005 KB", "1005 KB"},
        {1029121, "1005 KB", "1006 KB", "1005 KB"},
        {1067960, "1 MB", "1.1 MB", "1 MB"},
        {10 * 1048576 - 1, "10 MB", "10 MB", "9.9 MB"},
        {(uint64_t{1} << 40) * 3 / 2, "1.5 TB", "1.5 TB", "1.5 TB"},
        {UINT64_MAX, "16777216 TB", "16777216 TB", "16777215 TB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(size_text(c.bytes), c.nearest) << c.bytes;
        EXPECT_EQ(size_text(c.bytes, Rounding::up), c.up) << c.bytes;
        EXPECT_EQ(size_text(c.bytes, Rounding::down), c.down) << c.bytes;
    }
}
