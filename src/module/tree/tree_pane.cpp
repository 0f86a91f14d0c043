// The tree pane: the tree table one directory per row, indented by level,
// in the window 2-39 x 4-21. Drawing any row marks the file pane stale; the
// listing itself waits for a pause in typing.
#include "tree/tree_pane.h"

#include "screen/window.h"
#include "state.h"

// A deep row is cut at the pane's right edge rather than spilling over the
// divider.
int16_t draw_tree_row(ListIndex index)
{
    cursor_to_line_start();
    const TreeEntry& entry = tree_table[index];
    if (index >= 1 && index < MAX_DIRS) {
        for (int16_t i = 0; i < 2 * entry.level + 3; ++i)
            put_char_inside(' ');
    }
    for (const char* p = entry.name; *p != '\0'; ++p)
        put_char_inside(static_cast<uint8_t>(*p));
    clear_to_line_end();
    file_pane_stale = 1;
    return 0;
}

void paint_tree_pane(int16_t& selected, int16_t& last, int16_t rows)
{
    set_window(2, 4, 39, 21);
    if (selected > last)
        selected = last;
    else if (selected < 0)
        selected = 0;
    int16_t first_shown = static_cast<int16_t>(selected - cursor_line() + 1);
    if (first_shown < 0)
        first_shown = 0;
    set_color(14, 1);
    if (last < 0)
        return;
    int16_t selected_row = paint_list_rows(first_shown, last, selected, rows, draw_tree_row);
    goto_xy(1, selected_row);
    set_color(15, 5);
    draw_tree_row(selected);
}
