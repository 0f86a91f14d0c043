// The link screen's layout: the URL whole, everything inside the rows and
// columns the host may write, the code beside the text, never over it.
#include "platform/downloads/link_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(LinkScreen, TheUrlIsWholeAndNothingLeavesTheScreen)
{
    const std::string urls[] = {
        "https://bbs.example.org/files/t/AAAAAAAAAAAAAAAAAAAAAQ",
        "https://" + std::string(150, 'h') + ".example.org/t/AAAAAAAAAAAAAAAAAAAAAQ",
    };
    for (const std::string& url : urls) {
        LinkPicture p = link_picture({url, 1800000000, 3, 1234567});
        std::string joined;
        for (const std::string& piece : p.url_pieces)
            joined += piece;
        EXPECT_EQ(joined, url);
        // Which cells each text takes: none twice, none past column 79 or
        // row 24.
        std::vector<std::string> cells(25, std::string(81, ' '));
        bool code = false;
        for (const ScreenText& t : p.texts) {
            ASSERT_GE(t.row, 1);
            ASSERT_LE(t.row, 24) << t.text;
            ASSERT_GE(t.col, 1);
            ASSERT_LE(t.col + static_cast<int>(t.text.size()) - 1, 79) << t.text;
            for (size_t i = 0; i < t.text.size(); ++i) {
                EXPECT_EQ(cells[t.row][t.col + i], ' ') << "row " << t.row << " col " << t.col + i;
                cells[t.row][t.col + i] = 'x';
            }
            code = code || t.color == 0x70;
        }
        bool long_url = url.size() > 100;
        EXPECT_EQ(code, !long_url) << url;
        std::string all;
        for (const ScreenText& t : p.texts)
            all += t.text + "\n";
        EXPECT_NE(all.find("3 files, 1.2 MB."), std::string::npos) << all;
        EXPECT_NE(all.find(long_url ? "too long for a QR" : "scan the code"), std::string::npos) << all;
        EXPECT_NE(all.find("Press any key"), std::string::npos) << all;
    }
}

}  // namespace
