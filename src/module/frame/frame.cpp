// Start-up, the main screen and the tree pane's command loop. All modal
// work happens inside the loops of the tree pane, the file pane and the
// pager; there is no other main loop.
#include "frame/frame.h"

#include <cstring>

#include "frame/drives.h"
#include "list/list_view.h"
#include "platform.h"
#include "screen/keys.h"
#include "screen/prompt.h"
#include "screen/status_lines.h"
#include "screen/window.h"
#include "state.h"
#include "transfer/transfer.h"
#include "tree/file_pane.h"
#include "tree/tags.h"
#include "tree/tree_pane.h"
#include "tree/tree_scan.h"

namespace {

constexpr const char* TITLE = "Varok v1.0";

// One key of the tree pane's command table; returns the loop key.
uint8_t dispatch_tree_key(uint8_t key)
{
    switch (upper_key(key)) {
    case KEY_ESC: return escape_check();
    case KEY_TAB:
        run_file_pane();
        draw_status_lines(STATUS_LINES_TREE);
        break;
    case 'S': select_drive(); break;
    case 'T': tag_directory(); break;
    case 'U': untag_directory(); break;
    case 'C':
        clear_all_tags();
        untag_directory();
        break;
    case 'D': download_tagged(); break;
    case 'Z': download_tagged_archive(); break;
    default: break;
    }
    return key;
}

}  // namespace

void center_title(char* buffer, int16_t width)
{
    int16_t pad = static_cast<int16_t>((width - static_cast<int16_t>(std::strlen(TITLE))) / 2);
    std::memset(buffer, ' ', static_cast<size_t>(pad));
    std::strcpy(buffer + pad, TITLE);
}

void draw_main_screen()
{
    set_window(1, 1, 80, 25);
    set_color(15, 0);
    HostPutString("\f");
    set_window(1, 1, 79, 25);
    set_color(15, 1);
    draw_frame(1, 3, 79, 22, "");
    draw_divider(40, 3, 22, 0xD1, 0xCF);
    set_color(0, 7);
    char title[PATH_SIZE];
    center_title(title, 78);
    goto_xy(1, 1);
    clear_to_line_end();
    put_string(title);
    goto_xy(1, 2);
    clear_to_line_end();
    put_string("Drive list: ");
    // The row is cut at column 79, the window's edge, so column 80 is never
    // written: the 23rd letter is the last that shows, without its colon.
    for (const char* letter = drive_list; *letter != '\0'; ++letter) {
        put_char_inside(static_cast<uint8_t>(*letter));
        put_char_inside(':');
        put_char_inside(' ');
    }
}

int16_t start_module()
{
    reset_key_queue();
    current_drive = 2;
    if (allocate_tags() != 0)
        return 1;
    clear_all_tags();
    scan_drives();
    draw_main_screen();
    build_tree("*.*", last_tree_index, 0);
    draw_status_lines(STATUS_LINES_TREE);
    selected_tree_index = 0;
    return 0;
}

int16_t module_main(int16_t, int16_t, int16_t)
{
    if (start_module() != 0)
        return 1;
    paint_tree_pane(selected_tree_index, last_tree_index, PANE_ROWS);
    uint8_t key = 0;
    while (key != KEY_ESC) {
        ListIndex current = selected_tree_index;
        key = ListView(current, 0, last_tree_index, PANE_ROWS, draw_tree_row, 1, 14, 5, 15);
        selected_tree_index = static_cast<int16_t>(current);
        key = dispatch_tree_key(key);
    }
    set_window(1, 1, 80, 25);
    set_color(15, 0);
    release_tags();
    return 0;
}
