// The one scrolling-list navigator, shared by the tree pane, the file pane
// and the pager. Indices are 32-bit so that the pager reaches every line of
// a long file; the panes' tables are far smaller.
#pragma once

#include <cstdint>

using ListIndex = int32_t;
using DrawLineFn = int16_t (*)(ListIndex index);

uint8_t ListView(ListIndex& current, ListIndex first, ListIndex last, int16_t rows,
                 DrawLineFn draw_line, uint8_t normal_bg, uint8_t normal_fg,
                 uint8_t highlight_bg, uint8_t highlight_fg);
