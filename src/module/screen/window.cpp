// The screen mirror and the current window.
//
// Invariants between operations: current_window.color is the attribute last
// sent to the terminal; screen_col/screen_row are left + cursor_col - 1 and
// top + cursor_row - 1, so the window's cursor and the terminal's cursor are
// on the same cell whenever it is on the screen. Nothing is clipped to the
// window; only the mirror is guarded, since it has no cells beyond column 80
// or row 25.
#include "screen/window.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform.h"

namespace {

// A position or size in the window's 16 bits, held at the ends of the range
// instead of wrapping round: a position far off the screen stays off it.
int16_t to16(int value) { return static_cast<int16_t>(std::clamp<int>(value, INT16_MIN, INT16_MAX)); }

// The screen position of the window-relative position relative, where the
// window begins at origin.
int16_t on_screen_at(int16_t origin, int16_t relative) { return to16(origin + relative - 1); }

bool on_screen(int16_t col, int16_t row)
{
    return col >= 1 && col <= SCREEN_COLUMNS && row >= 1 && row <= SCREEN_ROWS;
}

ScreenCell& mirror_cell(int16_t col, int16_t row) { return screen_mirror.cells[col - 1][row - 1]; }

// The mirror cell at a window-relative position, or null off the screen.
ScreenCell* window_cell(int16_t col, int16_t row)
{
    int16_t x = on_screen_at(current_window.left, col);
    int16_t y = on_screen_at(current_window.top, row);
    return on_screen(x, y) ? &mirror_cell(x, y) : nullptr;
}

// Sends a cell's character from the mirror at the terminal's cursor and
// moves the window's cursor along with it.
void send_window_cell(int16_t col, int16_t row)
{
    const ScreenCell* cell = window_cell(col, row);
    if (cell != nullptr)
        HostPutChar(cell->ch);
    current_window.cursor_col++;
    current_window.screen_col++;
}

}  // namespace

void set_window(int16_t left, int16_t top, int16_t right, int16_t bottom)
{
    current_window.left = left;
    current_window.top = top;
    current_window.right = right;
    current_window.bottom = bottom;
    current_window.height = to16(bottom - top + 1);
    current_window.width = to16(right - left + 1);
    goto_xy(1, 1);
}

void goto_xy(int16_t col, int16_t row)
{
    current_window.cursor_col = col;
    current_window.cursor_row = row;
    current_window.screen_col = on_screen_at(current_window.left, col);
    current_window.screen_row = on_screen_at(current_window.top, row);
    HostGotoXY(current_window.screen_col, current_window.screen_row);
}

int16_t cursor_column() { return current_window.cursor_col; }

int16_t cursor_line() { return current_window.cursor_row; }

void cursor_to_line_start() { goto_xy(1, current_window.cursor_row); }

// A character outside the screen is neither stored nor sent: the terminal
// would wrap or scroll, and the mirror has no cell for it. Only the window's
// cursor moves on, so when it comes onto the screen again (a text that starts
// left of column 1) the terminal's cursor is sent after it.
void put_char(uint8_t ch)
{
    WindowState& w = current_window;
    if (ch == '\r') {
        goto_xy(1, w.cursor_row);
        return;
    }
    if (ch == '\n') {
        if (w.screen_row == w.bottom)
            scroll_window_up();
        else
            goto_xy(w.cursor_col, w.cursor_row + 1);
        return;
    }
    bool shown = on_screen(w.screen_col, w.screen_row);
    if (shown) {
        ScreenCell& cell = mirror_cell(w.screen_col, w.screen_row);
        cell.ch = ch;
        cell.attr = static_cast<uint8_t>(w.color);
        HostPutChar(ch);
    }
    w.screen_col++;
    w.cursor_col++;
    if (!shown && on_screen(w.screen_col, w.screen_row))
        HostGotoXY(w.screen_col, w.screen_row);
}

void put_char_inside(uint8_t ch)
{
    if (cursor_column() <= current_window.width)
        put_char(ch);
}

void put_string(const char* text)
{
    for (; *text != '\0'; ++text)
        put_char(static_cast<uint8_t>(*text));
}

void clear_window()
{
    for (int16_t row = 1; row <= current_window.height; ++row) {
        goto_xy(1, row);
        for (int16_t col = 1; col <= current_window.width; ++col)
            put_char(' ');
    }
    goto_xy(1, 1);
}

void clear_to_line_end()
{
    int16_t col = current_window.cursor_col;
    int16_t row = current_window.cursor_row;
    for (int16_t x = on_screen_at(current_window.left, col); x <= current_window.right; ++x)
        put_char(' ');
    goto_xy(col, row);
}

// Repaints rows 2..height one row higher from the mirror and blanks the last
// row; no colour is sent, as the callers scroll single-coloured windows.
void scroll_window_up()
{
    int16_t col = current_window.cursor_col;
    int16_t row = current_window.cursor_row;
    for (int16_t r = 1; r < current_window.height; ++r) {
        goto_xy(1, r);
        for (int16_t c = 1; c <= current_window.width; ++c) {
            ScreenCell* to = window_cell(c, r);
            const ScreenCell* from = window_cell(c, r + 1);
            if (to != nullptr && from != nullptr)
                *to = *from;
            send_window_cell(c, r);
        }
    }
    goto_xy(1, current_window.height);
    for (int16_t c = 1; c <= current_window.width; ++c)
        put_char(' ');
    goto_xy(col, row);
}

void insert_line()
{
    int16_t col = current_window.cursor_col;
    int16_t row = current_window.cursor_row;
    for (int16_t i = current_window.height - 1; i >= row; --i) {
        for (int16_t c = 1; c <= current_window.width; ++c) {
            ScreenCell* to = window_cell(c, i + 1);
            const ScreenCell* from = window_cell(c, i);
            if (to != nullptr && from != nullptr)
                *to = *from;
        }
    }
    for (int16_t i = row + 1; i <= current_window.height; ++i) {
        goto_xy(1, i);
        for (int16_t c = 1; c <= current_window.width; ++c)
            send_window_cell(c, i);
    }
    goto_xy(1, row);
    for (int16_t c = 1; c <= current_window.width; ++c)
        put_char(' ');
    goto_xy(col, row);
}

void set_color(int16_t fg, int16_t bg)
{
    current_window.color = static_cast<int16_t>(((bg * 16) & 0xF0) + fg);
    HostSetColor(current_window.color & 0xFF);
}

void save_window(SavedWindow& saved, int16_t left, int16_t top, int16_t right, int16_t bottom)
{
    saved.area_left = left;
    saved.area_top = top;
    saved.area_right = right;
    saved.area_bottom = bottom;
    saved.state = current_window;
    saved.cells = nullptr;
    if (left == 1 && right == 1 && top == 1 && bottom == 1)
        return;
    size_t count = static_cast<size_t>(right - left + 1) * static_cast<size_t>(bottom - top + 1);
    saved.cells = static_cast<uint8_t*>(heap_allocate(count * 2));
    if (saved.cells == nullptr)
        return;
    uint8_t* out = saved.cells;
    for (int16_t y = top; y <= bottom; ++y) {
        for (int16_t x = left; x <= right; ++x) {
            ScreenCell cell = on_screen(x, y) ? mirror_cell(x, y) : ScreenCell{0, 0};
            *out++ = cell.ch;
            *out++ = cell.attr;
        }
    }
}

void restore_window(SavedWindow& saved)
{
    if (saved.cells != nullptr) {
        paint_cells(saved.area_left, saved.area_top, saved.area_right, saved.area_bottom, saved.cells);
        heap_free(saved.cells);
        saved.cells = nullptr;
    }
    const WindowState& s = saved.state;
    set_window(s.left, s.top, s.right, s.bottom);
    current_window.color = s.color;
    HostSetColor(current_window.color & 0xFF);
    goto_xy(s.cursor_col, s.cursor_row);
}

// One cursor move and one colour per row, and another colour only where the
// attribute changes along the row.
void paint_cells(int16_t left, int16_t top, int16_t right, int16_t bottom, const uint8_t* cells)
{
    for (int16_t y = top; y <= bottom; ++y) {
        HostGotoXY(left, y);
        uint8_t in_use = cells[1];
        HostSetColor(in_use);
        for (int16_t x = left; x <= right; ++x, cells += 2) {
            if (cells[1] != in_use) {
                in_use = cells[1];
                HostSetColor(in_use);
            }
            if (on_screen(x, y)) {
                HostPutChar(cells[0]);
                mirror_cell(x, y) = ScreenCell{cells[0], cells[1]};
            }
        }
    }
}
