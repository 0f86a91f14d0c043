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
