// The file pane, window 41-78 x 4-21: tag marker, name and size of each file
// of the highlighted directory, and its own key loop. Commands that belong to
// the tree loop (D, Z, S) are handed back to it through the key queue: ESC
// ends this loop, and the letter is the tree loop's next key.
#include "tree/file_pane.h"

#include <cstdio>

#include "screen/keys.h"
#include "screen/status_lines.h"
#include "screen/window.h"
#include "state.h"
#include "tree/listing.h"
#include "tree/tags.h"
#include "viewer/pager.h"

namespace {

void draw_highlighted(ListIndex index)
{
    set_color(15, 5);
    draw_file_row(index);
}

// T and U: change the slot, then let the queued '2' move the highlight down,
// which redraws the changed row. With a single file the highlight cannot
// move, so the row is drawn again here to show its new marker.
void change_tag(ListIndex current, bool tagged)
{
    if (tagged)
        set_tag(selected_tree_index, static_cast<int16_t>(current));
    else
        clear_tag(selected_tree_index, static_cast<int16_t>(current));
    if (last_file_index == 0)
        draw_highlighted(current);
    push_key('2');
}

// C: untag_directory repaints the pane from its first file. When the
// highlight was on a later page, that page is painted again, so that row r
// still shows item top + r - 1 as the navigator relies on; then the current
// row is highlighted again.
void clear_directory_tags(ListIndex current)
{
    untag_directory();
    if (last_file_index < 0)
        return;
    int16_t row = cursor_line();
    ListIndex top = current - row + 1;
    if (top > 0) {
        goto_xy(1, 1);
        set_color(14, 1);
        paint_list_rows(top, last_file_index, current, PANE_ROWS, draw_file_row);
        goto_xy(1, row);
        file_pane_at_top = 0;
    }
    draw_highlighted(current);
}

void hand_back(uint8_t letter)
{
    push_key(KEY_ESC);
    push_key(letter);
}

// One key of the file pane's loop; returns the loop key.
uint8_t dispatch_file_key(uint8_t key, ListIndex current)
{
    bool has_files = last_file_index >= 0;
    switch (upper_key(key)) {
    case KEY_ESC: return escape_check();
    case 'T':
        if (has_files)
            change_tag(current, true);
        break;
    case 'U':
        if (has_files)
            change_tag(current, false);
        break;
    case 'C': clear_directory_tags(current); break;
    case 'D': hand_back('D'); break;
    case 'Z': hand_back('Z'); break;
    case 'S': hand_back('S'); break;
    case 'V':
        if (has_files)
            view_selected_file(file_table[current].name);
        break;
    default: break;
    }
    return key;
}

}  // namespace

int16_t draw_file_row(ListIndex index)
{
    cursor_to_line_start();
    if (index >= 0 && index < MAX_FILES) {
        const FileEntry& file = file_table[index];
        char row[48];
        std::snprintf(row, sizeof row, "  %c %-12s  %ld",
                      tag_mark(selected_tree_index, static_cast<int16_t>(index)), file.name,
                      static_cast<long>(file.size));
        put_string(row);
    }
    clear_to_line_end();
    return 0;
}

void paint_file_pane(ListIndex& first, ListIndex& current, ListIndex& last, int16_t rows)
{
    if (current > last)
        current = last;
    ListIndex shown = current - cursor_line() + 1;
    if (shown < 0)
        shown = 0;
    set_color(14, 1);
    if (last < 0) {
        clear_window();
        return;
    }
    int16_t current_row = paint_list_rows(shown, last, current, rows, draw_file_row);
    if (current >= first) {
        goto_xy(1, current_row);
        draw_highlighted(current);
    }
    file_pane_at_top = 1;
}

void repaint_file_pane()
{
    set_window(41, 4, 78, 21);
    ListIndex first = 0;
    ListIndex current = -1;
    ListIndex last = last_file_index;
    paint_file_pane(first, current, last, PANE_ROWS);
}

void run_file_pane()
{
    file_pane_active = 1;
    SavedWindow saved;
    save_window(saved, 1, 1, 1, 1);
    draw_status_lines(STATUS_LINES_FILES);
    set_window(41, 4, 78, 21);
    ListIndex current = 0;
    ListIndex first = 0;
    if (file_pane_stale == 1) {
        refresh_file_pane();
    } else if (file_pane_at_top == 0) {
        ListIndex last = last_file_index;
        paint_file_pane(first, current, last, PANE_ROWS);
    }
    if (last_file_index >= 0) {
        goto_xy(1, 1);
        draw_highlighted(0);
    }
    uint8_t key = 0;
    while (key != KEY_TAB && key != KEY_ESC) {
        key = ListView(current, first, last_file_index, PANE_ROWS, draw_file_row, 1, 14, 5, 15);
        key = dispatch_file_key(key, current);
    }
    if (last_file_index >= 0) {
        set_color(14, 1);
        draw_file_row(current);
    }
    file_pane_active = 0;
    restore_window(saved);
}
