// The drives found at start-up, and the S command.
//
// A drive counts as present when a search of its root finds any entry; the
// letters A and B are never probed.
#include "frame/drives.h"

#include <cstring>

#include "platform.h"
#include "screen/keys.h"
#include "screen/prompt.h"
#include "screen/status_lines.h"
#include "screen/window.h"
#include "state.h"
#include "tree/tags.h"
#include "tree/tree_pane.h"
#include "tree/tree_scan.h"

void scan_drives()
{
    char pattern[8];
    std::strcpy(pattern, "C:\\*.*");
    int16_t count = 0;
    for (int16_t drive = 2; drive <= 25; ++drive) {
        pattern[0] = static_cast<char>('A' + drive);
        DosFind find{};
        if (dos_find_first(pattern, DOS_ATTR_DIRECTORY, &find) == 0)
            drive_list[count++] = pattern[0];
        dos_find_close(&find);
    }
    drive_list[count] = '\0';
}

int16_t is_drive_available(char letter)
{
    for (const char* p = drive_list; *p != '\0'; ++p) {
        if (*p == letter)
            return 1;
    }
    return 0;
}

void select_drive()
{
    uint8_t key = prompt_key("Select drive leter: ");
    key = upper_key(key);
    if (is_drive_available(static_cast<char>(key)) == 1) {
        current_drive = static_cast<int16_t>(key - 65);
        build_tree("*.*", last_tree_index, 0);
        selected_tree_index = 0;
        clear_all_tags();
        paint_tree_pane(selected_tree_index, last_tree_index, PANE_ROWS);
    } else {
        prompt_key("Invalid drive letter, press any key. . .");
    }
    draw_status_lines(STATUS_LINES_TREE);
}
