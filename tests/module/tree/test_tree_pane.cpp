// The tree pane as the caller sees it: the whole module runs on the
// in-memory drives, and the 18 rows of the window 2-39 x 4-21 are read back
// from the terminal, with the divider in column 40 beside them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/test_host.h"

namespace {

constexpr int PANE_LEFT = 2;
constexpr int PANE_WIDTH = 38;
constexpr int PANE_TOP = 4;
constexpr int NORMAL = 0x1E;     // 14 on 1
constexpr int HIGHLIGHT = 0x5F;  // 15 on 5
constexpr int FRAME = 0x1F;      // 15 on 1

class TreePaneTest : public HostTest {
protected:
    // Runs the module on the given keys, then leaves it with a lone ESC.
    void run(std::string_view keys)
    {
        host.type(keys).key(KEY_ESC).pause(PAUSE_AFTER_ESCAPE_MS);
        EXPECT_EQ(module_entry(0, 0, 0), 0);
        EXPECT_TRUE(host.script_done());
        EXPECT_EQ(host.screen_diff(), "");
    }

    // The pane's rows as the terminal shows them, each padded to 38 columns
    // and marked '*' when it is highlighted from edge to edge.
    std::vector<std::string> pane()
    {
        std::vector<std::string> rows;
        for (int row = PANE_TOP; row < PANE_TOP + PANE_ROWS; ++row) {
            std::string text = host.oracle.row_cp437(row).substr(PANE_LEFT - 1, PANE_WIDTH);
            int attr = host.oracle.cell_attr(PANE_LEFT, row);
            for (int col = PANE_LEFT; col < PANE_LEFT + PANE_WIDTH; ++col)
                if (host.oracle.cell_attr(col, row) != attr)
                    attr = -1;
            rows.push_back(text + (attr == HIGHLIGHT ? "*" : attr == NORMAL ? "" : "?"));
        }
        return rows;
    }

    static std::string row(std::string text, bool highlighted = false)
    {
        text.resize(PANE_WIDTH, ' ');
        return highlighted ? text + "*" : text;
    }

    // "" when columns 40 to 79 of the pane's rows still show the divider and
    // the empty file pane that the main screen drew.
    std::string right_of_pane_faults()
    {
        std::string faults;
        std::string want = "\xB3" + std::string(38, ' ') + "\xBA";
        for (int r = PANE_TOP; r < PANE_TOP + PANE_ROWS; ++r) {
            bool intact = host.oracle.row_cp437(r).substr(39, 40) == want;
            for (int col = 40; col <= 79; ++col)
                intact = intact && host.oracle.cell_attr(col, r) == FRAME;
            if (!intact)
                faults += "row " + std::to_string(r) + ": " + host.oracle.row_cp437(r).substr(39) + "\n";
        }
        return faults;
    }
};

TEST_F(TreePaneTest, RowsAreIndentedByLevelAndTheHighlightIsABar)
{
    host.fs.add_dir("C:\\DOCS");
    host.fs.add_dir("C:\\TOOLS\\BIN\\OLD");
    host.fs.add_file("C:\\TOOLS\\BIN\\B.EXE");
    run("2");
    std::vector<std::string> want = {row("C:\\"), row("   DOCS", true), row("   TOOLS"), row("     BIN"),
                                     row("       OLD")};
    want.resize(PANE_ROWS, row(""));
    EXPECT_EQ(pane(), want);
    EXPECT_EQ(right_of_pane_faults(), "");
}

TEST_F(TreePaneTest, DriveWithOnlyTheRootShowsOneHighlightedRow)
{
    host.fs.add_file("C:\\README.TXT");
    run("");
    std::vector<std::string> want(PANE_ROWS, row(""));
    want[0] = row("C:\\", true);
    EXPECT_EQ(pane(), want);
    EXPECT_EQ(right_of_pane_faults(), "");
}

// Directories of one letter down to level 11, then a full 8.3 name on level
// 12 (27 spaces and 12 characters: one too many), then one letter a level
// down to level 20, whose indentation alone is wider than the pane.
TEST_F(TreePaneTest, DeepRowsAreCutAtThePanesRightEdge)
{
    std::string path = "C:";
    for (char name = 'A'; name <= 'L'; ++name)
        path += std::string("\\") + name;
    path += "\\ABCDEFGH.TXT";
    for (char name = 'M'; name <= 'T'; ++name)
        path += std::string("\\") + name;
    host.fs.add_dir(path);
    run("1");  // end: entries 4 to 21 on the page, T (level 20) highlighted

    std::vector<std::string> rows = pane();
    EXPECT_EQ(rows[0], row(std::string(9, ' ') + "D"));
    EXPECT_EQ(rows[9], std::string(27, ' ') + "ABCDEFGH.TX");  // entry 13
    EXPECT_EQ(rows[14], std::string(37, ' ') + "Q");           // level 17 just fits
    EXPECT_EQ(rows[15], row(""));                              // level 18: all indentation
    EXPECT_EQ(rows[17], row("", true));                        // the highlight bar still spans
    EXPECT_EQ(right_of_pane_faults(), "");
}

TEST_F(TreePaneTest, ShorterTreeAfterADriveChangeLeavesBlankRowsBelow)
{
    for (int i = 1; i <= 25; ++i)
        host.fs.add_dir("C:\\DIR" + std::to_string(i));
    host.fs.add_dir("D:\\ONE");
    host.fs.add_dir("D:\\TWO\\SUB");
    run("1SD");  // to the end of C:'s tree, then drive D:
    std::vector<std::string> want = {row("D:\\", true), row("   ONE"), row("   TWO"), row("     SUB")};
    want.resize(PANE_ROWS, row(""));
    EXPECT_EQ(pane(), want);
    EXPECT_EQ(right_of_pane_faults(), "");
    EXPECT_EQ(host.oracle.row_cp437(23).substr(0, 9), "[T]ag    ");
}

}  // namespace
