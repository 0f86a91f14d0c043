// The one scrolling-list navigator, shared by the tree pane, the file pane
// and the pager. Its own arithmetic uses 32-bit indices, so that the pager
// reaches every line of a long file; a list kept in a table with 16-bit
// indices calls it through the 16-bit form, which moves and draws exactly
// as the 32-bit one does.
#pragma once

#include <cstdint>

using ListIndex = int32_t;
// Draws the item at a 32-bit index on the cursor's row of the current window.
using DrawListLineFn = int16_t (*)(ListIndex index);
// The same for a 16-bit index.
using DrawLineFn = int16_t (*)(int16_t index);

// Draws items from first_shown down the current window in the current
// colour, one per row up to `rows` and the last item, then blanks the rows
// below them. Returns the window row on which `marked` was drawn (1 when it
// was not drawn). The panes' full paints share it.
int16_t paint_list_rows(ListIndex first_shown, ListIndex last, ListIndex marked, int16_t rows,
                        DrawListLineFn draw_line);

// Reads one key; moves current and redraws for the six navigation digits and
// returns a space for them, and returns every other key as read.
uint8_t ListView(ListIndex& current, ListIndex first, ListIndex last, int16_t rows, DrawListLineFn draw_line,
                 uint8_t normal_bg, uint8_t normal_fg, uint8_t highlight_bg, uint8_t highlight_fg);
uint8_t ListView(int16_t& current, int16_t first, int16_t last, int16_t rows, DrawLineFn draw_line,
                 uint8_t normal_bg, uint8_t normal_fg, uint8_t highlight_bg, uint8_t highlight_fg);
