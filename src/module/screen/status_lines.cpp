// The help lines of the tree pane, the file pane and the pager. The texts
// start in column 1 and the rest of each written row, to column 79, is blank
// in black on light grey; the window state is bracketed by a state-only save.
#include "screen/status_lines.h"

#include "screen/window.h"
#include "state.h"

namespace {

constexpr const char* HELP_TREE = "[T]ag     [U]ntag   [D]nload [Z]ip    [S]elect drive   [C]lear tags";
constexpr const char* HELP_FILES =
    "[T]ag     [U]ntag   [D]nload [Z]ip    [S]elect drive   [C]lear tags [V]iew";
constexpr const char* HELP_NAVIGATION =
    "[8]UpArr  [2]DnArr  [9]PgUp  [3]PgDn  [7]Home  [1]End  [TAB]Window  [ESC]Exit";
constexpr const char* HELP_VIEWER =
    "[8]UpArr [2]DnArr [9]PgUp [3]PgDn [7]Home [1]End [F]ind [R]epeat [ESC]Exit";

}  // namespace

void draw_status_lines(int16_t mode)
{
    SavedWindow saved;
    save_window(saved, 1, 1, 1, 1);
    set_color(0, 7);
    set_window(1, 1, 79, 25);
    goto_xy(1, 23);
    if (mode != STATUS_LINES_VIEWER) {
        clear_to_line_end();
        put_string(mode == STATUS_LINES_TREE ? HELP_TREE : HELP_FILES);
    }
    goto_xy(1, 24);
    clear_to_line_end();
    put_string(mode == STATUS_LINES_VIEWER ? HELP_VIEWER : HELP_NAVIGATION);
    restore_window(saved);
}
