// The file pane: tag marker, name and size of each file of the highlighted
// directory, and its own key loop.
#pragma once

#include <cstdint>

#include "list/list_view.h"

int16_t draw_file_row(ListIndex index);
void paint_file_pane(ListIndex& first, ListIndex& current, ListIndex& last, int16_t rows);
// Paints the file pane's window from its first file with no row highlighted,
// as the refresh and the tree pane's tag commands do.
void repaint_file_pane();
void run_file_pane();
