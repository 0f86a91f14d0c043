// The tree pane: one directory per row, indented by level.
#pragma once

#include <cstdint>

#include "list/list_view.h"

int16_t draw_tree_row(ListIndex index);
void paint_tree_pane(int16_t& selected, int16_t& last, int16_t rows);
