// The one scrolling-list navigator, shared by the tree pane, the file pane
// and the pager. Indices are 32-bit so that the pager reaches every line of
// a long file; the panes' tables are far smaller.
#pragma once

#include <cstdint>

using ListIndex = int32_t;
using DrawLineFn = int16_t (*)(ListIndex index);

// Draws items from first_shown down the current window in the current
// colour, one per row up to `rows` and the last item, then blanks the rows
// below them. Returns the window row on which `marked` was drawn (1 when it
// was not drawn). The panes' full paints share it.
int16_t paint_list_rows(ListIndex first_shown, ListIndex last, ListIndex marked, int16_t rows,
                        DrawLineFn draw_line);

uint8_t ListView(ListIndex& current, ListIndex first, ListIndex last, int16_t rows, DrawLineFn draw_line,
                 uint8_t normal_bg, uint8_t normal_fg, uint8_t highlight_bg, uint8_t highlight_fg);
