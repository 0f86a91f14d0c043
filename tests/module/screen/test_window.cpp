// The screen mirror and the text window: what each operation stores in the
// mirror and sends to the terminal, and how saves keep and give back the
// window state and the cells they cover.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host/test_host.h"
#include "mirror_helpers.h"
#include "screen/window.h"

namespace {

using WindowTest = HostTest;

// The mirror's attributes of one row, as hex pairs.
std::string mirror_attrs(int row, int from, int to)
{
    // The space goes in front of each pair but the first, so the result has no space at either end
    // and can be compared with a literal.
    std::string s;
    for (int col = from; col <= to; ++col) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", cell_at(col, row).attr);
        s += (s.empty() ? "" : " ") + std::string(hex);
    }
    return s;
}

// Rows of the mirror, characters and attributes, for whole-area comparisons.
std::string mirror_rows(const ScreenMirror& m, int top, int bottom)
{
    // Takes the mirror as a parameter so that a copy made earlier can be compared with the live
    // one. The cells are indexed column first and from 0, while rows and columns here count from
    // 1.
    std::string s;
    for (int row = top; row <= bottom; ++row)
        for (int col = 1; col <= SCREEN_COLUMNS; ++col) {
            s += static_cast<char>(m.cells[col - 1][row - 1].ch);
            s += static_cast<char>(m.cells[col - 1][row - 1].attr);
        }
    return s;
}

// Fills rows 1-24 of the whole screen with letters whose colour changes from
// cell to cell, so that a copy in the wrong place or order shows.
void fill_screen_pattern()
{
    set_window(1, 1, 80, 25);
    // Each step to the right moves the letter on by 3 and the colour by 1, and each step down
    // moves both by 1. Cell (1,1) gets 'e' on background 3 and cell (2,1) gets 'h' on background
    // 4. The goto_xy for each row is needed because put_char does not wrap at the right edge.
    for (int row = 1; row <= 24; ++row) {
        goto_xy(1, static_cast<int16_t>(row));
        for (int col = 1; col <= SCREEN_COLUMNS; ++col) {
            set_color(15, static_cast<int16_t>((col + row) % 7 + 1));
            put_char(static_cast<uint8_t>('a' + (col * 3 + row) % 26));
        }
    }
}

TEST_F(WindowTest, SetColorStoresAndSendsTheAttributeAndPutCharSendsNoColour)
{
    struct Case {
        int16_t fg, bg;
        int attr;
    } cases[] = {
        {15, 0, 0x0F}, {15, 1, 0x1F}, {14, 1, 0x1E},
        {15, 5, 0x5F}, {0, 7, 0x70},  {0, 0x17, 0x70},  // only the background's low four bits count
    };
    // The attribute holds the background in its high four bits and the foreground in its low four:
    // 15 on 5 gives 0x5F, and a background of 0x17 is cut to 7, giving 0x70. The log is cleared
    // for each case, so exactly one colour call must come from each set_color.
    for (const auto& c : cases) {
        host.clear_log();
        set_color(c.fg, c.bg);
        EXPECT_EQ(current_window.color, c.attr) << c.fg << " on " << c.bg;
        ASSERT_EQ(host.calls({HostFn::set_color}).size(), 1u);
        EXPECT_EQ(host.calls({HostFn::set_color})[0].a, c.attr);
    }

    set_window(1, 1, 80, 25);
    set_color(15, 1);
    // Clearing after set_color leaves only the output of put_char in the log. The terminal keeps
    // its last colour, which is why its cell still ends up as 0x1F.
    host.clear_log();
    put_char('A');
    EXPECT_EQ(host.terminal_log(), R"("A")");
    EXPECT_EQ(cell_at(1, 1).ch, 'A');
    EXPECT_EQ(cell_at(1, 1).attr, 0x1F);
    EXPECT_EQ(host.oracle.cell_attr(1, 1), 0x1F);
    EXPECT_EQ(host.screen_diff(), "");
}

TEST_F(WindowTest, GotoXyIsRelativeToTheWindowAndSendsTheAbsolutePosition)
{
    set_window(2, 4, 39, 21);
    EXPECT_EQ(host.terminal_log(), "goto(2,4)");  // set_window homes the cursor
    // Both edges belong to the window: 39-2+1 = 38 columns and 21-4+1 = 18 rows.
    EXPECT_EQ(current_window.width, 38);
    EXPECT_EQ(current_window.height, 18);
    host.clear_log();
    goto_xy(1, 1);
    goto_xy(3, 2);
    // Window position (3,2) becomes 2+3-1 = 4 and 4+2-1 = 5, since both systems count from 1.
    EXPECT_EQ(host.terminal_log(), "goto(2,4) goto(4,5)");
    EXPECT_EQ(cursor_column(), 3);
    EXPECT_EQ(cursor_line(), 2);
    EXPECT_EQ(current_window.screen_col, 4);
    EXPECT_EQ(current_window.screen_row, 5);
    cursor_to_line_start();
    EXPECT_EQ(host.terminal_log(), "goto(2,4) goto(4,5) goto(2,5)");
}

TEST_F(WindowTest, EveryOtherByteIsStoredAndSentAndTheCursorRunsPastTheRightEdge)
{
    set_window(2, 4, 5, 4);  // four columns
    set_color(14, 1);
    host.clear_log();
    // The bytes go one by one through put_char because a zero byte would end the text in
    // put_string. Tab, backspace and zero each take a cell like a letter and do not move the
    // cursor in any special way.
    for (uint8_t ch : {uint8_t{9}, uint8_t{8}, uint8_t{0}, uint8_t{'D'}, uint8_t{'E'}})
        put_char(ch);
    EXPECT_EQ(render(host.calls({HostFn::put_char})), R"("\x09\x08\x00DE")");
    // The explicit length of 5 keeps the zero byte in the expected string; without it the string
    // would stop after two characters.
    EXPECT_EQ(mirror_chars(4, 2, 6), std::string("\x09\x08\0DE", 5));
    EXPECT_EQ(mirror_attrs(4, 2, 6), "1E 1E 1E 1E 1E");
    // No wrapping: the fifth character lands right of the window.
    EXPECT_EQ(cursor_column(), 6);
    EXPECT_EQ(current_window.screen_col, 7);
    EXPECT_EQ(host.screen_diff(), "");
}

TEST_F(WindowTest, LineFeedAboveTheLastRowMovesDownKeepingTheColumn)
{
    struct Case {
        int16_t col, row;
        const char* log;
    } cases[] = {
        {5, 2, "goto(14,6)"},    // inside the window
        {5, 9, "goto(14,13)"},   // on the row above the last
        {5, 12, "goto(14,16)"},  // below the window: further down, no scroll
    };
    // The window starts at (10,4), so column 5 is always screen column 14, and row 2 moves to row
    // 3, which is screen row 6. Row 12 is already below the ten rows and simply goes on to 13,
    // screen row 16: only a line feed on the last row itself scrolls.
    for (const auto& c : cases) {
        set_window(10, 4, 30, 13);  // ten rows
        goto_xy(c.col, c.row);
        host.clear_log();
        put_char('\n');
        EXPECT_EQ(host.terminal_log(), c.log) << c.row;
        EXPECT_EQ(cursor_column(), c.col);
        EXPECT_EQ(cursor_line(), c.row + 1);
    }
}

TEST_F(WindowTest, CrLfOnTheLastRowScrollsTheWindowUpFromTheMirror)
{
    set_window(10, 5, 14, 7);  // five columns, three rows
    set_color(14, 1);
    // The third row has no line end after it, so filling the window does not scroll it yet.
    put_string("AAAAA\r\nBBBBB\r\nCCCCC");
    host.clear_log();
    // The CR sends the first goto, back to the start of the last row. The LF then rewrites the two
    // upper rows from the mirror, blanks the last one and puts the cursor back at its start.
    put_string("\r\n");
    EXPECT_EQ(host.terminal_log(),
              R"(goto(10,7) goto(10,5) "BBBBB" goto(10,6) "CCCCC" goto(10,7) "     " goto(10,7))");
    EXPECT_EQ(cursor_column(), 1);
    EXPECT_EQ(cursor_line(), 3);
    EXPECT_EQ(mirror_chars(5, 10, 14), "BBBBB");
    EXPECT_EQ(mirror_chars(6, 10, 14), "CCCCC");
    EXPECT_EQ(mirror_chars(7, 10, 14), "     ");
    EXPECT_EQ(host.screen_diff(), "");

    // The moved cells keep their own attribute in the mirror; only the new
    // blank row takes the current colour, and no colour is sent.
    set_color(15, 5);
    // The log is cleared after the new colour is set, so a colour call counted below could only
    // come from the scroll.
    host.clear_log();
    put_char('\n');
    EXPECT_EQ(host.count(HostFn::set_color), 0);
    EXPECT_EQ(mirror_chars(5, 10, 14), "CCCCC");
    EXPECT_EQ(mirror_attrs(5, 10, 14), "1E 1E 1E 1E 1E");
    EXPECT_EQ(mirror_attrs(7, 10, 14), "5F 5F 5F 5F 5F");
    EXPECT_EQ(cursor_line(), 3);
}

TEST_F(WindowTest, OutsideTheScreenNothingIsStoredOrSentButTheCursorMoves)
{
    set_window(1, 1, 80, 25);
    set_color(15, 0);
    // X fits in the very last cell and Y would fall in column 81. It is dropped, but the cursor
    // still advances for both, from 80 to 82.
    goto_xy(80, 25);
    host.clear_log();
    put_string("XY");
    EXPECT_EQ(render(host.calls({HostFn::put_char})), R"("X")");
    EXPECT_EQ(cell_at(80, 25).ch, 'X');
    EXPECT_EQ(cursor_column(), 82);

    set_window(70, 20, 79, 30);  // a window that runs below the screen
    // Row 7 of a window that starts on row 20 is screen row 26, one below the last row of the
    // screen.
    goto_xy(1, 7);
    host.clear_log();
    put_string("Z");
    EXPECT_EQ(host.count(HostFn::put_char), 0);
    EXPECT_EQ(cursor_column(), 2);
    EXPECT_EQ(host.screen_diff(), "");
}

TEST_F(WindowTest, InsertLineMovesTheRowsDownAndBlanksTheCursorRow)
{
    set_window(2, 4, 4, 21);  // three columns, eighteen rows
    set_color(14, 1);
    // Gives each row its own letter, 'A' for the first to 'R' for the eighteenth, so that every
    // row can be recognised after the move.
    for (int row = 1; row <= 18; ++row) {
        goto_xy(1, static_cast<int16_t>(row));
        put_string(std::string(3, static_cast<char>('A' + row - 1)).c_str());
    }
    // The cursor stands in column 2 so the test can tell that the whole row is blanked, not just
    // the part from the cursor on, and that the column is kept.
    goto_xy(2, 1);
    host.clear_log();
    insert_line();

    std::string expected;
    // The rows are sent from the top down: row 2 gets the A's at screen row 5, and so on to row
    // 18, which gets the Q's at screen row 21. The blank row comes last, followed by the cursor's
    // own place.
    for (int row = 2; row <= 18; ++row) {
        std::string moved(3, static_cast<char>('A' + row - 2));  // the row above's letters
        expected += "goto(2," + std::to_string(row + 3) + ") \"" + moved + "\" ";
    }
    expected += R"(goto(2,4) "   " goto(3,4))";
    EXPECT_EQ(host.terminal_log(), expected);
    EXPECT_EQ(mirror_chars(4, 2, 4), "   ");
    EXPECT_EQ(mirror_chars(5, 2, 4), "AAA");
    EXPECT_EQ(mirror_chars(21, 2, 4), "QQQ");  // the old last row is gone
    EXPECT_EQ(cursor_column(), 2);
    EXPECT_EQ(cursor_line(), 1);
    EXPECT_EQ(host.screen_diff(), "");

    goto_xy(3, 18);  // on the last row only that row is blanked
    host.clear_log();
    insert_line();
    EXPECT_EQ(host.terminal_log(), R"(goto(2,21) "   " goto(4,21))");
    // Screen row 20 is window row 17, which holds P since the first insert; the second one must
    // not touch it.
    EXPECT_EQ(mirror_chars(20, 2, 4), "PPP");
}

TEST_F(WindowTest, ClearToLineEndWritesSpacesToTheRightEdgeAndLeavesTheCursor)
{
    struct Case {
        int16_t col;
        int spaces;
    } cases[] = {{1, 79}, {79, 1}, {80, 0}};
    // The count of spaces is 80 minus the column. Column 80 is already one past the right edge of
    // the window, so nothing is written there, but the cursor position is still sent.
    for (const auto& c : cases) {
        set_window(1, 1, 79, 25);
        set_color(0, 7);
        goto_xy(c.col, 3);
        host.clear_log();
        clear_to_line_end();
        std::string sent = c.spaces ? "\"" + std::string(c.spaces, ' ') + "\" " : "";
        EXPECT_EQ(host.terminal_log(), sent + "goto(" + std::to_string(c.col) + ",3)") << c.col;
        EXPECT_EQ(cursor_column(), c.col);
        EXPECT_EQ(cursor_line(), 3);
    }
    EXPECT_EQ(mirror_attrs(3, 78, 80), "70 70 00");  // column 80 never written
}

TEST_F(WindowTest, SaveKeepsTheStateAndCopiesTheRectangleUnlessItIsTheHomeCell)
{
    fill_screen_pattern();
    struct Case {
        int16_t left, top, right, bottom;
        const char* allocs;  // the allocation, and the free by the restore
    } cases[] = {
        {1, 1, 1, 1, ""},  // the state-only save, though (1,1) is a real cell
        {2, 1, 2, 1, "alloc(2) free(2)"},
        {1, 23, 79, 24, "alloc(316) free(316)"},
        {1, 1, 80, 24, "alloc(3840) free(3840)"},
    };
    // The sizes are cells times two bytes: 1 cell gives 2, 79 x 2 cells give 316 and 80 x 24 give
    // 3840. The rectangle (1,1,1,1) stands for "state only" and allocates nothing.
    for (const auto& c : cases) {
        set_window(2, 4, 39, 21);
        set_color(14, 1);
        goto_xy(3, 2);
        WindowState before = current_window;
        host.clear_log();
        SavedWindow saved;
        save_window(saved, c.left, c.top, c.right, c.bottom);
        EXPECT_EQ(host.terminal_log(), "") << "a save changes nothing on the terminal";
        EXPECT_EQ(describe(current_window), describe(before));
        EXPECT_EQ(describe(saved.state), describe(before));
        if (*c.allocs == '\0') {
            EXPECT_EQ(saved.cells, nullptr);
        } else {
            ASSERT_NE(saved.cells, nullptr);
            // The saved cells lie row by row from the top left, each as its character followed by
            // its attribute, so p moves on two bytes per cell.
            const uint8_t* p = saved.cells;
            for (int row = c.top; row <= c.bottom; ++row)
                for (int col = c.left; col <= c.right; ++col, p += 2)
                    ASSERT_TRUE(p[0] == cell_at(col, row).ch && p[1] == cell_at(col, row).attr)
                        << "cell " << col << "," << row;
        }
        // Read before the '#' goes over it, to have something to compare with after the restore.
        ScreenCell first = cell_at(c.left, c.top);
        // With the window over the whole screen, window and screen positions are the same, so the
        // goto_xy below reaches the rectangle's own corner.
        set_window(1, 1, 80, 25);
        set_color(14, 4);
        goto_xy(c.left, c.top);
        put_char('#');
        restore_window(saved);
        EXPECT_EQ(saved.cells, nullptr);
        EXPECT_EQ(render(host.calls({HostFn::allocate, HostFn::release})), c.allocs) << c.right;
        // Only a save that kept cells paints its first cell back.
        EXPECT_EQ(cell_at(c.left, c.top).ch, *c.allocs == '\0' ? '#' : first.ch) << c.right;
    }
    EXPECT_EQ(host.screen_diff(), "");
}

TEST_F(WindowTest, RestorePaintsEachRowWithOneColourAtItsStartAndOneForEachChange)
{
    set_window(1, 1, 80, 25);
    const int row5[] = {0x70, 0x70, 0x1F, 0x1F, 0x70};
    goto_xy(10, 5);
    for (int i = 0; i < 5; ++i) {
        // Splits the attribute again: 0x1F becomes foreground 15 and background 1.
        set_color(row5[i] & 0x0F, row5[i] >> 4);
        put_char(static_cast<uint8_t>('A' + i));
    }
    set_color(0, 7);
    goto_xy(10, 6);
    put_string("FGHIJ");

    set_window(2, 4, 39, 21);
    set_color(14, 1);
    goto_xy(3, 2);
    SavedWindow saved;
    save_window(saved, 10, 5, 14, 6);
    set_window(10, 5, 14, 6);
    set_color(15, 0);
    // Wipes both rows in another colour, so the texts and attributes checked below can only come
    // from the saved cells.
    clear_window();
    host.clear_log();
    restore_window(saved);
    // Row 6 starts in the colour already in use and still sends it; then the
    // window's own colour follows once more, whether or not it changed.
    EXPECT_EQ(host.terminal_log(), R"(goto(10,5) color(70) "AB" color(1F) "CD" color(70) "E" )"
                                   R"(goto(10,6) color(70) "FGHIJ" goto(2,4) color(1E) goto(4,5))");
    EXPECT_EQ(mirror_chars(5, 10, 14), "ABCDE");
    EXPECT_EQ(mirror_attrs(5, 10, 14), "70 70 1F 1F 70");
    EXPECT_EQ(host.screen_diff(), "");
}

TEST_F(WindowTest, RestoreBringsBackWindowColourAndCursorOfTheSave)
{
    set_window(2, 4, 39, 21);
    set_color(14, 1);
    goto_xy(3, 2);
    WindowState before = current_window;
    SavedWindow saved;
    save_window(saved, 1, 1, 1, 1);
    // The save above kept no cells, so the restore below sends just three things: the window's
    // home position, its colour and the cursor, with (3,2) in the window being (4,5) on the
    // screen. The xyz stays where it is.
    set_window(1, 1, 80, 25);
    set_color(0, 7);
    goto_xy(10, 10);
    put_string("xyz");
    host.clear_log();
    restore_window(saved);
    EXPECT_EQ(describe(current_window), describe(before));
    EXPECT_EQ(host.terminal_log(), "goto(2,4) color(1E) goto(4,5)");
}

TEST_F(WindowTest, SavesNestAndAreUndoneInReverseOrder)
{
    fill_screen_pattern();
    set_window(2, 4, 39, 21);
    set_color(14, 1);
    goto_xy(5, 6);
    WindowState state0 = current_window;
    // A full copy of the mirror, independent of the save under test, to compare with at the end.
    ScreenMirror screen0 = screen_mirror;

    SavedWindow outer;
    save_window(outer, 1, 1, 80, 24);
    set_window(5, 5, 20, 10);
    set_color(15, 5);
    clear_window();
    goto_xy(2, 3);
    WindowState state1 = current_window;
    ScreenMirror screen1 = screen_mirror;

    SavedWindow inner;
    // These two rows lie inside the area the outer save covers, so both saves hold a copy of them.
    save_window(inner, 1, 23, 79, 24);
    set_window(1, 23, 79, 24);
    set_color(0, 7);
    clear_window();
    put_string("a prompt over the status rows");

    // The inner save has to go first. It recorded state1, so restoring it last would leave that
    // window current instead of state0.
    restore_window(inner);
    EXPECT_EQ(describe(current_window), describe(state1));
    // Compared with == inside EXPECT_TRUE because each side is 25 x 80 x 2 = 4000 bytes, too much
    // to print usefully on a failure.
    EXPECT_TRUE(mirror_rows(screen_mirror, 1, 25) == mirror_rows(screen1, 1, 25));
    restore_window(outer);
    EXPECT_EQ(describe(current_window), describe(state0));
    EXPECT_TRUE(mirror_rows(screen_mirror, 1, 25) == mirror_rows(screen0, 1, 25));
    EXPECT_EQ(render(host.calls({HostFn::allocate, HostFn::release})),
              "alloc(3840) alloc(316) free(316) free(3840)");
    EXPECT_EQ(host.screen_diff(), "");
}

TEST_F(WindowTest, WhenTheCellsCannotBeAllocatedOnlyTheStateComesBack)
{
    set_window(1, 1, 79, 25);
    set_color(0, 7);
    goto_xy(1, 23);
    put_string("help line");
    set_window(41, 4, 78, 21);
    set_color(14, 1);
    goto_xy(2, 2);
    WindowState before = current_window;

    // Fails the allocation that save_window makes for the 316 bytes. The window state is kept in
    // the SavedWindow itself, so it can still be given back.
    host.fail_allocation(1);
    SavedWindow saved;
    save_window(saved, 1, 23, 79, 24);
    EXPECT_EQ(saved.cells, nullptr);
    set_window(1, 1, 79, 25);
    set_color(15, 1);
    goto_xy(1, 23);
    put_string("drawn over");
    host.clear_log();
    restore_window(saved);
    // Window home, colour and cursor are all that is sent: no cell is painted, and with cells null
    // there is nothing to release. The text drawn over the help line therefore stays.
    EXPECT_EQ(host.terminal_log(), "goto(41,4) color(1E) goto(42,5)");
    EXPECT_EQ(host.count(HostFn::release), 0);
    EXPECT_EQ(describe(current_window), describe(before));
    EXPECT_EQ(mirror_chars(23, 1, 10), "drawn over");
    EXPECT_EQ(host.screen_diff(), "");
}

}  // namespace
