// The list navigator.
//
// Page layout it relies on and keeps: the current window is the list's
// window, `rows` high; row r shows item top + r - 1; the current item is
// drawn in the highlight colours with the cursor on its row. A move redraws
// only what it needs: two rows for a step inside the page, a one-row scroll
// across an edge, the whole page for page moves and for home or end off the
// page.
#include "list/list_view.h"

#include "screen/keys.h"
#include "screen/window.h"
#include "state.h"

namespace {

struct ListColors {
    uint8_t normal_bg;
    uint8_t normal_fg;
    uint8_t highlight_bg;
    uint8_t highlight_fg;
};

void normal(const ListColors& c) { set_color(c.normal_fg, c.normal_bg); }
void highlight(const ListColors& c) { set_color(c.highlight_fg, c.highlight_bg); }
void newline() { put_string("\r\n"); }

// Only the file pane keeps track of whether it shows its first page.
void mark_page_moved()
{
    if (file_pane_active == 1)
        file_pane_at_top = 0;
}

template <typename Draw>
void step_rule(ListIndex old, ListIndex now, int16_t row, int16_t rows, Draw draw, const ListColors& c)
{
    normal(c);
    cursor_to_line_start();
    draw(old);
    bool up = now < old;
    if (up && row == 1) {
        mark_page_moved();
        insert_line();
    } else if (!up && row == rows) {
        mark_page_moved();
        newline();
    } else {
        goto_xy(1, static_cast<int16_t>(up ? row - 1 : row + 1));
    }
    highlight(c);
    draw(now);
}

template <typename Draw>
void home_rule(ListIndex old, ListIndex first, ListIndex last, int16_t row, int16_t rows, Draw draw,
               const ListColors& c)
{
    ListIndex top = old - row + 1;
    goto_xy(1, row);
    normal(c);
    draw(old);
    goto_xy(1, 1);
    if (top > first) {
        mark_page_moved();
        normal(c);
        for (ListIndex i = first; i <= last; ++i) {
            draw(i);
            if (cursor_line() >= rows)
                break;
            newline();
        }
    }
    goto_xy(1, 1);
    highlight(c);
    draw(first);
}

template <typename Draw>
void end_rule(ListIndex old, ListIndex first, ListIndex last, int16_t row, int16_t rows, Draw draw,
              const ListColors& c)
{
    goto_xy(1, row);
    normal(c);
    draw(old);
    if (last - old > rows - row) {
        mark_page_moved();
        goto_xy(1, 1);
        ListIndex i = last - rows + 1;
        if (i < first)
            i = first;
        for (; i < last; ++i) {
            draw(i);
            newline();
        }
    } else {
        goto_xy(1, static_cast<int16_t>(row + (last - old)));
    }
    highlight(c);
    draw(last);
}

// Paints a whole page from new_top with `now` highlighted, and leaves the
// cursor on its row in the highlight colours.
template <typename Draw>
void paint_page(ListIndex new_top, ListIndex now, ListIndex last, int16_t rows, Draw draw,
                const ListColors& c)
{
    normal(c);
    goto_xy(1, 1);
    int16_t highlight_row = 1;
    ListIndex i = new_top;
    for (int16_t r = 1; r <= rows && i <= last; ++r, ++i) {
        if (i == now) {
            highlight(c);
            highlight_row = cursor_line();
        } else {
            normal(c);
        }
        draw(i);
        if (r < rows)
            newline();
    }
    goto_xy(1, highlight_row);
    highlight(c);
    draw(now);
}

template <typename Draw>
void page_up_rule(ListIndex old, ListIndex now, ListIndex first, ListIndex last, int16_t row, int16_t rows,
                  Draw draw, const ListColors& c)
{
    mark_page_moved();
    ListIndex new_top = old - row + 1 - rows;
    if (new_top < first)
        new_top = first;
    paint_page(new_top, now, last, rows, draw, c);
}

template <typename Draw>
void page_down_rule(ListIndex old, ListIndex now, ListIndex first, ListIndex last, int16_t row, int16_t rows,
                    Draw draw, const ListColors& c)
{
    mark_page_moved();
    ListIndex new_top = old - row + 1 + rows;
    if (last - new_top + 1 < rows)
        new_top = last - rows + 1;
    if (new_top < first)
        new_top = first;
    if (new_top > now)
        new_top = now;
    paint_page(new_top, now, last, rows, draw, c);
}

// One key: the move, the range rule, and the redraw the move needs.
template <typename Draw>
uint8_t navigate(ListIndex& current, ListIndex first, ListIndex last, int16_t rows, Draw draw_line,
                 const ListColors& colors)
{
    ListIndex old = current;
    // The move is formed in 64 bits: a page down near the top of the index
    // range must stop at the last item, not wrap.
    int64_t moved = old;
    uint8_t key = read_key();
    switch (key) {
    case '8':
        moved = int64_t{old} - 1;
        key = ' ';
        break;
    case '2':
        moved = int64_t{old} + 1;
        key = ' ';
        break;
    case '9':
        moved = int64_t{old} - rows;
        key = ' ';
        break;
    case '3':
        moved = int64_t{old} + rows;
        key = ' ';
        break;
    case '7':
        moved = first;
        key = ' ';
        break;
    case '1':
        moved = last;
        key = ' ';
        break;
    default: break;
    }
    if (moved < first)
        current = old - moved == 1 ? last : first;
    else if (moved > last)
        current = moved - old == 1 ? first : last;
    else
        current = static_cast<ListIndex>(moved);

    if (last < first) {
        current = first;
        return key;
    }
    if (current == old)
        return key;

    int16_t row = cursor_line();
    if (old - current == 1 || current - old == 1)
        step_rule(old, current, row, rows, draw_line, colors);
    else if (current == first)
        home_rule(old, first, last, row, rows, draw_line, colors);
    else if (current == last)
        end_rule(old, first, last, row, rows, draw_line, colors);
    else if (current < old)
        page_up_rule(old, current, first, last, row, rows, draw_line, colors);
    else
        page_down_rule(old, current, first, last, row, rows, draw_line, colors);
    return key;
}

}  // namespace

int16_t paint_list_rows(ListIndex first_shown, ListIndex last, ListIndex marked, int16_t rows,
                        DrawListLineFn draw_line)
{
    int16_t marked_row = 1;
    for (ListIndex i = first_shown; i <= last; ++i) {
        if (i == marked)
            marked_row = cursor_line();
        draw_line(i);
        if (cursor_line() >= rows || i == last)
            break;
        newline();
    }
    clear_to_line_end();
    for (int16_t row = static_cast<int16_t>(cursor_line() + 1); row <= rows; ++row) {
        goto_xy(1, row);
        clear_to_line_end();
    }
    return marked_row;
}

uint8_t ListView(ListIndex& current, ListIndex first, ListIndex last, int16_t rows, DrawListLineFn draw_line,
                 uint8_t normal_bg, uint8_t normal_fg, uint8_t highlight_bg, uint8_t highlight_fg)
{
    return navigate(current, first, last, rows, draw_line,
                    ListColors{normal_bg, normal_fg, highlight_bg, highlight_fg});
}

// Every index the navigator forms lies between first and last, so it fits
// the caller's 16 bits again.
uint8_t ListView(int16_t& current, int16_t first, int16_t last, int16_t rows, DrawLineFn draw_line,
                 uint8_t normal_bg, uint8_t normal_fg, uint8_t highlight_bg, uint8_t highlight_fg)
{
    ListIndex wide = current;
    auto draw = [draw_line](ListIndex index) { return draw_line(static_cast<int16_t>(index)); };
    uint8_t key =
        navigate(wide, first, last, rows, draw, ListColors{normal_bg, normal_fg, highlight_bg, highlight_fg});
    current = static_cast<int16_t>(wide);
    return key;
}
