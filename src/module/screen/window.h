// The mirror of the caller's screen and the one current text window.
//
// The caller's terminal cannot be read back, so every cell the module draws
// is kept in screen_mirror. All output goes through the current window; its
// cursor and the terminal's cursor stay on the same cell, and its colour is
// the one last sent. Saves nest and are restored in reverse order.
#pragma once

#include <cstdint>

#include "state.h"

void set_window(int16_t left, int16_t top, int16_t right, int16_t bottom);
void goto_xy(int16_t col, int16_t row);
int16_t cursor_column();
int16_t cursor_line();
void cursor_to_line_start();
void put_char(uint8_t ch);
// Writes ch only while the cursor is inside the window: the rest of a row
// that does not fit is cut at the window's right edge.
void put_char_inside(uint8_t ch);
void put_string(const char* text);
void clear_window();
void clear_to_line_end();
void insert_line();
void scroll_window_up();
void set_color(int16_t fg, int16_t bg);
void save_window(SavedWindow& saved, int16_t left, int16_t top, int16_t right, int16_t bottom);
void restore_window(SavedWindow& saved);
void paint_cells(int16_t left, int16_t top, int16_t right, int16_t bottom, const uint8_t* cells);
