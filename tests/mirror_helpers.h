// Readers of the module's screen mirror and window state for tests.
#pragma once

#include <cstdio>
#include <string>

#include "state.h"

inline const ScreenCell& cell_at(int col, int row) { return screen_mirror.cells[col - 1][row - 1]; }

// The mirror's characters of one row, columns from to to.
inline std::string mirror_chars(int row, int from, int to)
{
    std::string s;
    for (int col = from; col <= to; ++col)
        s += static_cast<char>(cell_at(col, row).ch);
    return s;
}

// Every field of a window state on one line, so that a difference reads.
inline std::string describe(const WindowState& w)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "win %d,%d-%d,%d color %02X size %dx%d cursor %d,%d at %d,%d", w.left,
                  w.top, w.right, w.bottom, w.color, w.width, w.height, w.cursor_col, w.cursor_row,
                  w.screen_col, w.screen_row);
    return buf;
}
