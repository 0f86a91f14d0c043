// The list navigator on a scripted list of its own: a window of 18 rows at
// columns 10-29, items named "item00" ..., and a row drawer that records
// every row it draws (index, window row, colour). Each case paints a page,
// hands ListView one key and checks the key returned, the new index, which
// rows were drawn and what the window shows afterwards, for callers with
// 32-bit and with 16-bit indices.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/test_host.h"
#include "list/list_view.h"
#include "screen/window.h"

namespace {

constexpr int16_t LEFT = 10;
constexpr int16_t TOP = 4;
constexpr int16_t RIGHT = 29;
constexpr int16_t ROWS = 18;
constexpr uint8_t NORMAL = 0x1E;     // 14 on 1
constexpr uint8_t HIGHLIGHT = 0x5F;  // 15 on 5

std::vector<std::string> items;

struct Drawn {
    ListIndex index;
    int16_t row;
    int16_t color;
};
std::vector<Drawn> drawn;

int16_t draw_item(ListIndex index)
{
    cursor_to_line_start();
    drawn.push_back({index, cursor_line(), current_window.color});
    put_string(items[static_cast<size_t>(index)].c_str());
    clear_to_line_end();
    return 0;
}

// The same drawer for a caller whose indices are 16-bit.
int16_t draw_item_16(int16_t index) { return draw_item(index); }

std::string item_name(ListIndex i)
{
    char name[16];
    std::snprintf(name, sizeof name, "item%02d", static_cast<int>(i));
    return name;
}

// The drawn rows as "index@row", an 'h' after a highlighted one; a run of
// consecutive items on consecutive rows in the same colour reads "12-17@1-6".
std::string render_drawn()
{
    std::string out;
    for (size_t i = 0; i < drawn.size();) {
        size_t j = i + 1;
        while (j < drawn.size() && drawn[j].index == drawn[j - 1].index + 1 &&
               drawn[j].row == drawn[j - 1].row + 1 && drawn[j].color == drawn[i].color)
            ++j;
        const Drawn& a = drawn[i];
        const Drawn& b = drawn[j - 1];
        if (!out.empty())
            out += ' ';
        out += std::to_string(a.index);
        if (j - i > 1)
            out += "-" + std::to_string(b.index);
        out += "@" + std::to_string(a.row);
        if (j - i > 1)
            out += "-" + std::to_string(b.row);
        if (a.color == HIGHLIGHT)
            out += 'h';
        i = j;
    }
    return out;
}

class ListViewTest : public HostTest {
protected:
    // Paints items top.. into the list's window with current highlighted, as
    // a pane's painter does, and forgets the rows drawn on the way.
    void show(int count, ListIndex top, ListIndex current)
    {
        items.clear();
        for (int i = 0; i < count; ++i)
            items.push_back(item_name(i));
        set_window(LEFT, TOP, RIGHT, TOP + ROWS - 1);
        set_color(14, 1);
        for (int16_t r = 1; r <= ROWS; ++r) {
            goto_xy(1, r);
            if (top + r - 1 < count)
                draw_item(top + r - 1);
            else
                clear_to_line_end();
        }
        set_color(15, 5);
        if (count > 0) {
            goto_xy(1, static_cast<int16_t>(current - top + 1));
            draw_item(current);
        } else {
            goto_xy(1, 1);
        }
        drawn.clear();
    }

    uint8_t press(uint8_t key, ListIndex& current)
    {
        host.key(key);
        return ListView(current, 0, static_cast<ListIndex>(items.size()) - 1, ROWS, draw_item, 1, 14, 5, 15);
    }

    // The same key from a caller that keeps its index and its drawer in 16
    // bits, as a table addressed by a 16-bit index does.
    uint8_t press_16(uint8_t key, ListIndex& current)
    {
        host.key(key);
        int16_t narrow = static_cast<int16_t>(current);
        DrawLineFn draw = draw_item_16;
        uint8_t returned =
            ListView(narrow, 0, static_cast<int16_t>(items.size() - 1), ROWS, draw, 1, 14, 5, 15);
        current = narrow;
        return returned;
    }

    // "" when the window shows items top.. with current highlighted and the
    // cursor on its row in the highlight colours; else what differs.
    std::string page_faults(ListIndex top, ListIndex current)
    {
        std::string faults;
        for (int16_t r = 1; r <= ROWS; ++r) {
            ListIndex i = top + r - 1;
            std::string want = i < static_cast<ListIndex>(items.size()) ? item_name(i) : "";
            want.resize(RIGHT - LEFT + 1, ' ');
            int16_t y = static_cast<int16_t>(TOP + r - 1);
            std::string got = host.oracle.row_cp437(y).substr(LEFT - 1, want.size());
            int attr = i == current ? HIGHLIGHT : NORMAL;
            bool colored = true;
            for (int16_t x = LEFT; x <= RIGHT; ++x)
                colored = colored && host.oracle.cell_attr(x, y) == attr;
            if (got != want || !colored)
                faults += "row " + std::to_string(r) + " '" + got + "'" +
                          (colored ? "" : " in the wrong colour") + "; ";
        }
        int16_t row = static_cast<int16_t>(current - top + 1);
        if (!items.empty() && (cursor_line() != row || host.oracle.cursor_row() != TOP + row - 1 ||
                               current_window.color != HIGHLIGHT))
            faults += "cursor on row " + std::to_string(cursor_line()) + " in colour " +
                      std::to_string(current_window.color) + "; ";
        std::string diff = host.screen_diff();
        return faults + diff;
    }
};

struct Move {
    const char* what;
    int count;  // items in the list
    ListIndex top, current;
    uint8_t key;
    uint8_t returns;
    ListIndex now, new_top;
    const char* drawn;  // rows the move drew
    bool page_moved;    // a scroll or a repaint
};

const Move MOVES[] = {
    // Single steps: two rows inside the page, a one-row scroll at its edges.
    {"down inside the page", 30, 0, 5, '2', ' ', 6, 0, "5@6 6@7h", false},
    {"up inside the page", 30, 0, 5, '8', ' ', 4, 0, "5@6 4@5h", false},
    {"down from the bottom row scrolls", 30, 0, 17, '2', ' ', 18, 1, "17@18 18@18h", true},
    {"up from the top row inserts a line", 30, 12, 12, '8', ' ', 11, 11, "12@1 11@1h", true},
    {"up on the first item wraps to the last", 30, 0, 0, '8', ' ', 29, 12, "0@1 12-28@1-17 29@18h", true},
    {"down on the last item wraps to the first", 30, 12, 29, '2', ' ', 0, 0, "29@18 0-17@1-18 0@1h", true},
    // Home and end: a repaint only when the target is not on the page.
    {"home on the first item", 30, 0, 0, '7', ' ', 0, 0, "", false},
    {"home on the page", 30, 0, 5, '7', ' ', 0, 0, "5@6 0@1h", false},
    {"home off the page", 30, 10, 20, '7', ' ', 0, 0, "20@11 0-17@1-18 0@1h", true},
    {"home from the second item on row 1 is a step", 30, 1, 1, '7', ' ', 0, 0, "1@1 0@1h", true},
    {"end on the last item", 30, 12, 29, '1', ' ', 29, 12, "", false},
    {"end on the page", 30, 12, 15, '1', ' ', 29, 12, "15@4 29@18h", false},
    {"end off the page", 30, 0, 3, '1', ' ', 29, 12, "3@4 12-28@1-17 29@18h", true},
    {"end from the next-to-last item is a step", 30, 12, 28, '1', ' ', 29, 12, "28@17 29@18h", false},
    // Full page moves repaint; the new item keeps its row unless cut.
    {"page down from item 0", 30, 0, 0, '3', ' ', 18, 12, "12-17@1-6 18@7h 19-29@8-18 18@7h", true},
    {"page up from item 18 goes home", 30, 12, 18, '9', ' ', 0, 0, "18@7 0-17@1-18 0@1h", true},
    {"page down keeps the row", 50, 0, 5, '3', ' ', 23, 18, "18-22@1-5 23@6h 24-35@7-18 23@6h", true},
    {"page up keeps the row", 50, 30, 40, '9', ' ', 22, 12, "12-21@1-10 22@11h 23-29@12-18 22@11h", true},
    {"page up with the top cut at the first item", 30, 12, 25, '9', ' ', 7, 0, "0-6@1-7 7@8h 8-17@9-18 7@8h",
     true},
    // Page moves cut short at an end take the home or end rule.
    {"page down short, last item below the page", 30, 0, 15, '3', ' ', 29, 12, "15@16 12-28@1-17 29@18h",
     true},
    {"page down short, last item on the page", 30, 12, 15, '3', ' ', 29, 12, "15@4 29@18h", false},
    {"page up short, first item off the page", 30, 5, 10, '9', ' ', 0, 0, "10@6 0-17@1-18 0@1h", true},
    {"page up short, first item on the page", 30, 0, 10, '9', ' ', 0, 0, "10@11 0@1h", false},
    // A list shorter than the page only moves the highlight.
    {"short list: end", 5, 0, 1, '1', ' ', 4, 0, "1@2 4@5h", false},
    {"short list: page down", 5, 0, 0, '3', ' ', 4, 0, "0@1 4@5h", false},
    {"short list: page up", 5, 0, 4, '9', ' ', 0, 0, "4@5 0@1h", false},
    {"short list: up on the first wraps", 5, 0, 0, '8', ' ', 4, 0, "0@1 4@5h", false},
    {"short list: down on the last wraps", 5, 0, 4, '2', ' ', 0, 0, "4@5 0@1h", false},
    {"two items: up on the first", 2, 0, 0, '8', ' ', 1, 0, "0@1 1@2h", false},
    {"two items: down on the second", 2, 0, 1, '2', ' ', 0, 0, "1@2 0@1h", false},
    {"one item: down", 1, 0, 0, '2', ' ', 0, 0, "", false},
    // Indices are wider than 16 bits, so the pager reaches every line.
    {"down past item 32767", 40000, 32750, 32767, '2', ' ', 32768, 32751, "32767@18 32768@18h", true},
    {"page down past item 32767", 40000, 32750, 32760, '3', ' ', 32778, 32768,
     "32768-32777@1-10 32778@11h 32779-32785@12-18 32778@11h", true},
    {"end of a long list", 40000, 0, 0, '1', ' ', 39999, 39982, "0@1 39982-39998@1-17 39999@18h", true},
    // A page down near the top of the 16-bit range stops at the last item.
    {"page down to item 32767", 32768, 32750, 32760, '3', ' ', 32767, 32750, "32760@11 32767@18h", false},
    // Every other key comes back as read and draws nothing.
    {"4", 30, 0, 5, '4', '4', 5, 0, "", false},
    {"5", 30, 0, 5, '5', '5', 5, 0, "", false},
    {"6", 30, 0, 5, '6', '6', 5, 0, "", false},
    {"0", 30, 0, 5, '0', '0', 5, 0, "", false},
    {"ESC", 30, 0, 5, KEY_ESC, KEY_ESC, 5, 0, "", false},
    {"TAB", 30, 0, 5, KEY_TAB, KEY_TAB, 5, 0, "", false},
    {"T", 30, 0, 5, 'T', 'T', 5, 0, "", false},
    {"space", 30, 0, 5, ' ', ' ', 5, 0, "", false},
};

// Every move is made by a 32-bit caller and, where the list fits 16-bit
// indices, by a 16-bit one, which must see the same moves and draws.
TEST_F(ListViewTest, EachMoveRedrawsWhatItNeedsAndKeepsThePageLayout)
{
    for (const Move& m : MOVES) {
        for (bool narrow : {false, true}) {
            if (narrow && m.count > 32768)
                continue;
            // In the tree pane (not active) the flag is never touched; in the
            // file pane a scroll or repaint clears it, a move within the page not.
            for (uint8_t active : {0, 1}) {
                std::string what = std::string(m.what) + (narrow ? ", 16-bit caller" : "");
                file_pane_active = active;
                file_pane_at_top = 1;
                show(m.count, m.top, m.current);
                ListIndex current = m.current;
                EXPECT_EQ(narrow ? press_16(m.key, current) : press(m.key, current), m.returns) << what;
                EXPECT_EQ(current, m.now) << what;
                EXPECT_EQ(render_drawn(), m.drawn) << what;
                EXPECT_EQ(page_faults(m.new_top, m.now), "") << what;
                EXPECT_EQ(file_pane_at_top, active == 1 && m.page_moved ? 0 : 1)
                    << what << ", file pane active " << int(active);
            }
        }
    }
    EXPECT_TRUE(host.script_done());
}

TEST_F(ListViewTest, EmptyListDrawsNothingAndKeepsTheFirstIndex)
{
    for (uint8_t key : std::initializer_list<uint8_t>{'2', '8', '3', '9', '7', '1', '5', 'x', KEY_ESC}) {
        show(0, 0, 0);
        uint8_t attr = static_cast<uint8_t>(current_window.color);
        ListIndex current = 0;
        uint8_t returned = press(key, current);
        bool navigation = std::string("283971").find(static_cast<char>(key)) != std::string::npos;
        EXPECT_EQ(returned, navigation ? ' ' : key) << key;
        EXPECT_EQ(current, 0) << key;
        EXPECT_EQ(render_drawn(), "") << key;
        EXPECT_EQ(page_faults(0, -1), "") << key;
        EXPECT_EQ(current_window.color, attr) << key;
    }
}

TEST_F(ListViewTest, OtherKeysSendNothingToTheTerminal)
{
    show(30, 0, 5);
    host.clear_log();
    ListIndex current = 5;
    for (uint8_t key : std::initializer_list<uint8_t>{'4', '5', '6', KEY_ESC, 'a'})
        EXPECT_EQ(press(key, current), key);
    EXPECT_EQ(host.terminal_log(), "");
}

// Steps one after another, each on the page the one before left: a walk
// down past the bottom edge and back up past the top.
TEST_F(ListViewTest, StepsAcrossBothEdgesKeepThePageInStep)
{
    show(30, 0, 0);
    ListIndex current = 0;
    for (int i = 0; i < 20; ++i)
        press('2', current);
    EXPECT_EQ(current, 20);
    EXPECT_EQ(page_faults(3, 20), "");
    for (int i = 0; i < 19; ++i)
        press('8', current);
    EXPECT_EQ(current, 1);
    EXPECT_EQ(page_faults(1, 1), "");
    press('8', current);
    EXPECT_EQ(page_faults(0, 0), "");
}

int16_t draw_nothing(ListIndex)
{
    cursor_to_line_start();
    clear_to_line_end();
    return 0;
}

// Page moves near the top of the 32-bit range stop at the ends instead of
// wrapping (a file of some 2^31 lines in the pager).
TEST_F(ListViewTest, PageMovesAtTheTopOfTheIndexRangeStopAtTheEnds)
{
    const ListIndex last = INT32_MAX - 1;
    set_window(LEFT, TOP, RIGHT, TOP + ROWS - 1);
    goto_xy(1, 13);
    ListIndex current = last - 5;
    host.key('3');
    EXPECT_EQ(ListView(current, 0, last, ROWS, draw_nothing, 1, 14, 5, 15), ' ');
    EXPECT_EQ(current, last);
    EXPECT_EQ(cursor_line(), 18);
    host.key('9').key('9');
    ListView(current, 0, last, ROWS, draw_nothing, 1, 14, 5, 15);
    ListView(current, 0, last, ROWS, draw_nothing, 1, 14, 5, 15);
    EXPECT_EQ(current, last - 2 * ROWS);
}

}  // namespace
