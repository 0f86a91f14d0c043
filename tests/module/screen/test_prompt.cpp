// Frames, the divider, status-row messages and one-key prompts: the cells
// they leave, and that each gives back the window, colour and cursor (and,
// for the prompt, the status rows) it found.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host/test_host.h"
#include "mirror_helpers.h"
#include "replay.h"
#include "screen/keys.h"
#include "screen/prompt.h"
#include "screen/status_lines.h"
#include "screen/window.h"

namespace {

using PromptTest = HostTest;

// This text is 67 characters long and the navigation line below it is 77; the mirror checks after
// a prompt read exactly that many columns of rows 23 and 24, so rewording a line means changing
// those counts too.
const char* const HELP_TREE = "[T]ag     [U]ntag   [D]nload [Z]ip    [S]elect drive   [C]lear tags";
const char* const HELP_NAVIGATION =
    "[8]UpArr  [2]DnArr  [9]PgUp  [3]PgDn  [7]Home  [1]End  [TAB]Window  [ESC]Exit";

// Columns from..to of a row whose cells do not all carry attr, or "".
std::string cells_not_in(int attr, int row, int from, int to)
{
    // Collects the numbers of the differing columns, so that a failed comparison with "" prints
    // which cells are wrong.
    std::string s;
    for (int col = from; col <= to; ++col)
        if (cell_at(col, row).attr != attr)
            s += std::to_string(col) + " ";
    return s;
}

// The text must not be longer than width: the subtraction is unsigned, so it would wrap to a huge
// count and append would throw.
std::string padded(std::string text, size_t width) { return text.append(width - text.size(), ' '); }

// The tree pane's window, colour and cursor, as an operation waiting on a
// key would have them; returns that state.
WindowState enter_tree_pane()
{
    // The cursor position below counts from the window's corner, so (4,3) is screen column 2+4-1 =
    // 5, row 4+3-1 = 6.
    set_window(2, 4, 39, 21);
    set_color(14, 1);
    goto_xy(4, 3);
    return current_window;
}

// The main screen's frame and the status rows' help lines, drawn as start-up does.
void draw_frame_and_help()
{
    set_window(1, 1, 79, 25);
    set_color(15, 1);
    draw_frame(1, 3, 79, 22, "");
    draw_status_lines(STATUS_LINES_TREE);
}

TEST_F(PromptTest, FrameBordersAClearedRectangleInTheCurrentColour)
{
    // Puts text in another colour on row 10, inside the later frame. The checks for blanks and for
    // attribute 0x1F then fail if draw_frame draws only the border and leaves the inside alone.
    set_window(1, 1, 80, 25);
    set_color(14, 4);
    goto_xy(10, 10);
    put_string("left over inside");
    enter_tree_pane();
    set_color(15, 1);  // frames are drawn in the caller's colour
    WindowState state = current_window;

    // The corners are screen positions: the current window starts at (2,4), yet the top edge is
    // expected on row 3 from column 1.
    draw_frame(1, 3, 79, 22, "");
    EXPECT_EQ(mirror_chars(3, 1, 79), "\xC9" + std::string(77, '\xCD') + "\xBB");
    for (int row = 4; row <= 21; ++row)
        ASSERT_EQ(mirror_chars(row, 1, 79), "\xBA" + std::string(77, ' ') + "\xBA") << row;
    EXPECT_EQ(mirror_chars(22, 1, 79), "\xC8" + std::string(77, '\xCD') + "\xBC");
    for (int row = 3; row <= 22; ++row)
        ASSERT_EQ(cells_not_in(0x1F, row, 1, 79), "") << row;
    // Column 80 has not been written, so its mirror cell still holds 0; any other value means the
    // frame ran past its right edge at 79.
    EXPECT_EQ(cell_at(80, 3).ch, 0);
    EXPECT_EQ(describe(current_window), describe(state));
    EXPECT_EQ(host.screen_diff(), "");
}

TEST_F(PromptTest, TitleIsCentredOverTheTopEdge)
{
    struct Case {
        std::string title;
        int col;  // where the title starts
    } cases[] = {{"ABC", 39}, {"AB", 40}, {std::string(77, 'T'), 2}};
    // The frame is 79 columns wide. "ABC" leaves 76 of them, 38 on each side, so it starts in
    // column 39. "AB" leaves 77 and the odd one goes to the left, giving column 40. A title of 77
    // fills everything between the corners.
    for (const auto& c : cases) {
        set_window(1, 1, 80, 25);
        set_color(15, 1);
        draw_frame(1, 3, 79, 22, c.title.c_str());
        std::string row = mirror_chars(3, 1, 79);
        EXPECT_EQ(row.substr(static_cast<size_t>(c.col - 1), c.title.size()), c.title) << c.title.size();
        // The string counts from 0 and columns from 1, so col - 2 is the cell just left of the
        // title: still the edge, or the corner when the title starts in column 2.
        EXPECT_EQ(row[static_cast<size_t>(c.col - 2)], c.col == 2 ? '\xC9' : '\xCD') << c.title.size();
        EXPECT_EQ(row[78], '\xBB');
    }
}

TEST_F(PromptTest, DividerJoinsTheFrameAndLeavesTheStateAlone)
{
    set_window(1, 1, 79, 25);
    set_color(15, 1);
    draw_frame(1, 3, 79, 22, "");
    WindowState state = current_window;
    // The last two arguments are the characters that replace the frame's own where column 40 meets
    // its top and bottom edges.
    draw_divider(40, 3, 22, 0xD1, 0xCF);
    EXPECT_EQ(cell_at(40, 3).ch, 0xD1);
    for (int row = 4; row <= 21; ++row)
        ASSERT_EQ(cell_at(40, row).ch, 0xB3) << row;
    EXPECT_EQ(cell_at(40, 22).ch, 0xCF);
    for (int row = 3; row <= 22; ++row)
        ASSERT_EQ(cell_at(40, row).attr, 0x1F) << row;
    EXPECT_EQ(describe(current_window), describe(state));
    EXPECT_EQ(host.screen_diff(), "");
}

TEST_F(PromptTest, SmallestFramesHaveOnlyTheirCorners)
{
    set_window(1, 1, 80, 25);
    set_color(15, 1);
    host.clear_log();
    draw_frame(10, 5, 11, 6, "");  // two columns, two rows
    // The leading spaces are the rectangle being cleared before the border goes over it: 2 x 2 = 4
    // cells here, 5 x 2 = 10 in the next case.
    EXPECT_EQ(render(host.calls({HostFn::put_char})), R"("    \xC9\xBB\xC8\xBC")");
    host.clear_log();
    draw_frame(10, 5, 14, 6, "");  // no sides
    EXPECT_EQ(render(host.calls({HostFn::put_char})),
              R"("          \xC9\xCD\xCD\xCD\xBB\xC8\xCD\xCD\xCD\xBC")");
    EXPECT_EQ(host.screen_diff(), "");
}

TEST_F(PromptTest, MessageStaysOnRow23AndReturnsAtOnce)
{
    draw_frame_and_help();
    WindowState state = enter_tree_pane();
    host.clear_log();
    show_message("Building viewer index file. . .");
    EXPECT_EQ(mirror_chars(23, 1, 79), padded("Building viewer index file. . .", 79));
    EXPECT_EQ(mirror_chars(24, 1, 79), std::string(79, ' '));
    EXPECT_EQ(cells_not_in(0x70, 23, 1, 79), "");
    EXPECT_EQ(cells_not_in(0x70, 24, 1, 79), "");
    // No key read and no look at either clock shows that the message does not wait. No allocation
    // shows that the covered rows are not kept, so the text stays until something else draws
    // there.
    EXPECT_EQ(host.count(HostFn::read_key) + host.count(HostFn::time_of_day) + host.count(HostFn::clock), 0);
    EXPECT_EQ(host.count(HostFn::allocate), 0);
    EXPECT_EQ(describe(current_window), describe(state));
    EXPECT_EQ(host.screen_diff(), "");
}

TEST_F(PromptTest, PromptWaitsWithItsTextThenPutsTheHelpLinesBack)
{
    draw_frame_and_help();
    set_window(1, 1, 80, 25);
    set_color(14, 4);
    // Column 70 lies past the 67 characters of the help text, so the X does not disturb the later
    // check of that line, while its attribute 0x4E shows whether colours come back cell by cell.
    goto_xy(70, 23);
    put_char('X');  // a cell in a colour of its own
    ScreenMirror before = screen_mirror;
    WindowState state = enter_tree_pane();
    // The log is not cleared here, because the replay below needs the output from the very
    // beginning; start only marks where the prompt's own calls begin.
    size_t start = host.log.size();

    host.pause(200).type("k");
    EXPECT_EQ(prompt_key("Select drive leter: "), 'k');

    Oracle waiting;
    // The prompt has already put the rows back when it returns, so what the user saw is rebuilt by
    // replaying the log as far as the prompt's first poll for a key.
    replay_terminal(host.log, first_poll(host.log, start), waiting);
    EXPECT_EQ(waiting.row_cp437(23).substr(0, 79), padded("Select drive leter: ", 79));
    EXPECT_EQ(waiting.row_cp437(24).substr(0, 79), std::string(79, ' '));
    EXPECT_EQ(waiting.cell_attr(70, 23), 0x70);
    // The prompt text is 20 characters long, trailing space included, which leaves the cursor in
    // column 21.
    EXPECT_EQ(waiting.cursor_col(), 21);
    EXPECT_EQ(waiting.cursor_row(), 23);

    for (int row = 23; row <= 24; ++row)
        for (int col = 1; col <= SCREEN_COLUMNS; ++col)
            ASSERT_TRUE(cell_at(col, row).ch == before.cells[col - 1][row - 1].ch &&
                        cell_at(col, row).attr == before.cells[col - 1][row - 1].attr)
                << col << "," << row;
    EXPECT_EQ(mirror_chars(23, 1, 67), HELP_TREE);
    EXPECT_EQ(mirror_chars(24, 1, 77), HELP_NAVIGATION);
    EXPECT_EQ(host.oracle.cell_attr(70, 23), 0x4E);
    EXPECT_EQ(describe(current_window), describe(state));
    // Two rows of 79 cells at two bytes each, character and attribute, make 316 bytes.
    EXPECT_EQ(render(host.calls({HostFn::allocate, HostFn::release})), "alloc(316) free(316)");
    EXPECT_EQ(host.screen_diff(), "");
}

TEST_F(PromptTest, QueuedKeyAnswersThePromptWithoutWaiting)
{
    draw_frame_and_help();
    ScreenMirror before = screen_mirror;
    WindowState state = enter_tree_pane();
    size_t start = host.log.size();
    push_key('Y');
    EXPECT_EQ(prompt_key("String not found, restart at top (Y/N)"), 'Y');
    // The text is sent even though the answer is already queued.
    EXPECT_NE(text_sent_at(host.log, "String not found, restart at top (Y/N)", start), std::string::npos);
    EXPECT_EQ(host.count(HostFn::read_key) + host.count(HostFn::time_of_day), 0);
    EXPECT_EQ(mirror_chars(23, 1, 79), padded(HELP_TREE, 79));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&screen_mirror), sizeof screen_mirror),
              std::string(reinterpret_cast<const char*>(&before), sizeof before));
    EXPECT_EQ(describe(current_window), describe(state));
    EXPECT_EQ(host.screen_diff(), "");
}

TEST_F(PromptTest, EscAnswersThePromptAtOnceAndTheRestOfASequenceWaits)
{
    draw_frame_and_help();
    enter_tree_pane();
    host.type("\x1b[A");
    EXPECT_EQ(prompt_key("Invalid drive letter, press any key. . ."), KEY_ESC);
    // The prompt takes the ESC alone and does not run the check that swallows a sequence, so the
    // other two bytes are still there for later reads.
    EXPECT_EQ(read_key(), '[');
    EXPECT_EQ(read_key(), 'A');
}

TEST_F(PromptTest, WithoutRoomForTheRowsThePromptStillAsksButLeavesItsText)
{
    draw_frame_and_help();
    WindowState state = enter_tree_pane();
    // Makes the first allocation fail, which is the one for the covered rows. The prompt must
    // still return the key and give back the window state, which needs no allocation.
    host.fail_allocation(1);
    host.type("n");
    EXPECT_EQ(prompt_key("Select drive leter: "), 'n');
    EXPECT_EQ(mirror_chars(23, 1, 79), padded("Select drive leter: ", 79));
    EXPECT_EQ(mirror_chars(24, 1, 79), std::string(79, ' '));
    EXPECT_EQ(cells_not_in(0x70, 23, 1, 79), "");
    EXPECT_EQ(cells_not_in(0x70, 24, 1, 79), "");
    EXPECT_EQ(host.count(HostFn::release), 0);
    EXPECT_EQ(describe(current_window), describe(state));
    EXPECT_EQ(host.screen_diff(), "");
}

}  // namespace
