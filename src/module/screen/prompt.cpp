// Frames, the divider, and the two status rows' messages and prompts.
//
// Messages and prompts have no box of their own: row 23 carries the text,
// row 24 is blank, both across columns 1-79 in black on light grey.
#include "screen/prompt.h"

#include <cstring>

#include "screen/keys.h"
#include "screen/window.h"

namespace {

constexpr uint8_t FRAME_TOP_LEFT = 0xC9;
constexpr uint8_t FRAME_TOP_RIGHT = 0xBB;
constexpr uint8_t FRAME_BOTTOM_LEFT = 0xC8;
constexpr uint8_t FRAME_BOTTOM_RIGHT = 0xBC;
constexpr uint8_t FRAME_HORIZONTAL = 0xCD;
constexpr uint8_t FRAME_VERTICAL = 0xBA;
constexpr uint8_t DIVIDER_VERTICAL = 0xB3;

void draw_frame_edge(int16_t left, int16_t right, int16_t row, uint8_t first, uint8_t last)
{
    goto_xy(left, row);
    put_char(first);
    for (int16_t col = left + 1; col <= right - 1; ++col)
        put_char(FRAME_HORIZONTAL);
    put_char(last);
}

// Rows 23 and 24 in 0 on 7: row 24 blank, the text on row 23 with the rest of
// the row cleared and the cursor just after the text.
void write_status_text(const char* text)
{
    set_color(0, 7);
    set_window(1, 1, 79, 25);
    goto_xy(1, 24);
    clear_to_line_end();
    goto_xy(1, 23);
    put_string(text);
    clear_to_line_end();
}

}  // namespace

void draw_frame(int16_t left, int16_t top, int16_t right, int16_t bottom, const char* title)
{
    SavedWindow saved;
    save_window(saved, 1, 1, 1, 1);
    set_window(left, top, right, bottom);
    clear_window();
    set_window(1, 1, 80, 25);
    draw_frame_edge(left, right, top, FRAME_TOP_LEFT, FRAME_TOP_RIGHT);
    for (int16_t row = top + 1; row <= bottom - 1; ++row) {
        goto_xy(left, row);
        put_char(FRAME_VERTICAL);
        goto_xy(right, row);
        put_char(FRAME_VERTICAL);
    }
    draw_frame_edge(left, right, bottom, FRAME_BOTTOM_LEFT, FRAME_BOTTOM_RIGHT);
    if (title[0] != '\0') {
        uint16_t room = static_cast<uint16_t>(right - left - static_cast<int16_t>(std::strlen(title)));
        goto_xy(static_cast<int16_t>(left + 1 + room / 2), top);
        put_string(title);
    }
    restore_window(saved);
}

void draw_divider(int16_t col, int16_t top, int16_t bottom, uint8_t top_char, uint8_t bottom_char)
{
    SavedWindow saved;
    save_window(saved, 1, 1, 1, 1);
    set_window(1, 1, 80, 25);
    goto_xy(col, top);
    put_char(top_char);
    for (int16_t row = top + 1; row <= bottom - 1; ++row) {
        goto_xy(col, row);
        put_char(DIVIDER_VERTICAL);
    }
    goto_xy(col, bottom);
    put_char(bottom_char);
    restore_window(saved);
}

void show_message(const char* text)
{
    SavedWindow saved;
    save_window(saved, 1, 1, 1, 1);
    write_status_text(text);
    restore_window(saved);
}

uint8_t prompt_key(const char* text)
{
    SavedWindow saved;
    save_window(saved, 1, 23, 79, 24);
    write_status_text(text);
    uint8_t key = read_key();
    restore_window(saved);
    return key;
}
