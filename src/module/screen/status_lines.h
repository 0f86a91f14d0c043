// The two help lines on rows 23 and 24, which list the keys of the loop that
// is running. Each mode names the loop; the pager's mode leaves row 23 to
// the search prompt and its messages.
#pragma once

#include <cstdint>

constexpr int16_t STATUS_LINES_TREE = 0;
constexpr int16_t STATUS_LINES_FILES = 1;
constexpr int16_t STATUS_LINES_VIEWER = 2;

// Writes the help lines of mode (one of the three above) and leaves the
// current window, colour and cursor as they were.
void draw_status_lines(int16_t mode);
