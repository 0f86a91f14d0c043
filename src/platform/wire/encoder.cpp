// The browser's side of the encoder: the services draw into the picture, a
// flush hands it to the painter (wire/paint.cpp) with the terminal's state.
// Invariant: the picture holds every cell drawn since start-up, whatever was
// flushed; only the terminal's state is ever dropped.
#include "platform/wire/encoder.h"

#include <iconv.h>

#include <array>
#include <cstring>

namespace {

// The UTF-8 forms of code page 437, built once from iconv's table. Bytes
// below 0x20 and 0x7F are controls there; they are never sent raw (a CAN
// byte can start a ZMODEM dialog at the caller's end), so they become spaces.
struct Cp437Table {
    std::array<std::array<char, 5>, 256> utf8{};

    Cp437Table()
    {
        iconv_t cd = iconv_open("UTF-8", "CP437");
        for (int b = 0; b < 256; ++b) {
            auto& slot = utf8[b];
            if (b < 0x20 || b == 0x7F) {
                slot[0] = ' ';
                continue;
            }
            if (b < 0x80 || cd == reinterpret_cast<iconv_t>(-1)) {
                slot[0] = b < 0x80 ? static_cast<char>(b) : '?';
                continue;
            }
            char in = static_cast<char>(b);
            char* inp = &in;
            size_t inleft = 1;
            char* outp = slot.data();
            size_t outleft = slot.size() - 1;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &inp, &inleft, &outp, &outleft) == static_cast<size_t>(-1))
                std::strcpy(slot.data(), "?");
        }
        if (cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd);
    }
};

const Cp437Table& table()
{
    static const Cp437Table t;
    return t;
}

}  // namespace

const char* cp437_to_utf8(uint8_t ch) { return table().utf8[ch].data(); }

// Control bytes are never sent raw (a CAN byte can start a ZMODEM dialog at
// the caller's end); they show as spaces. A character off the screen has no
// cell and is dropped, as the module's own mirror drops it.
void encoder_put_char(Encoder& e, uint8_t ch)
{
    if (!e.position_known)
        return;
    if (e.col >= 1 && e.col <= TERM_COLUMNS) {
        const uint8_t attr = e.color_known ? e.color : uint8_t{0x07};
        const uint8_t shown = ch < 0x20 || ch == 0x7F ? uint8_t{' '} : ch;
        // Character 0 in attribute 0 is a cell the module never drew, painted
        // back from its mirror: any blank on black shows it.
        e.picture.at(e.col, e.row) = TermCell{shown, attr, true, ch == 0 && attr == 0};
        e.changed = true;
    }
    ++e.col;
}

void encoder_put_string(Encoder& e, const char* text)
{
    for (; *text; ++text) {
        if (*text != '\f') {
            encoder_put_char(e, static_cast<uint8_t>(*text));
            continue;
        }
        const uint8_t attr = e.color_known ? e.color : uint8_t{0x07};
        for (auto& line : e.picture.cells)
            for (auto& cell : line)
                cell = TermCell{' ', attr, true};
        e.cleared = true;
        e.clear_color = attr;
        e.position_known = true;
        e.col = 1;
        e.row = 1;
        e.changed = true;
    }
}

// A position off the 80 x 25 screen (a module that has not set a window yet
// can compute one) places nothing until the next move onto the screen.
void encoder_goto(Encoder& e, int col, int row)
{
    e.changed = true;
    if (col < 1 || col > TERM_COLUMNS || row < 1 || row > TERM_ROWS) {
        e.position_known = false;
        return;
    }
    e.position_known = true;
    e.col = col;
    e.row = row;
}

void encoder_set_color(Encoder& e, uint8_t attr)
{
    e.color_known = true;
    e.color = attr;
}

// The cells first, then the cursor to where the browser left it, so that a
// prompt's cursor is where the caller types.
void encoder_flush(Encoder& e)
{
    if (!e.changed)
        return;
    const TermProfile profile{e.charset, e.editing};
    paint_difference(e.picture, e.cleared, e.clear_color, e.terminal, profile, e.out);
    if (e.position_known && e.col <= TERM_COLUMNS)
        paint_cursor(e.col, e.row, e.terminal, profile, e.out);
    e.cleared = false;
    e.changed = false;
}

void encoder_invalidate(Encoder& e)
{
    e.terminal = TermState{};
    e.changed = true;
}

void encoder_hyperlink(Encoder& e, int col, int row, const std::string& url, const std::string& text)
{
    e.out += "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H\x1b]8;;" + url + "\x1b\\" + text +
             "\x1b]8;;\x1b\\";
    e.terminal.cursor_known = false;
}

void encoder_set_charset(Encoder& e, Charset charset) { e.charset = charset; }

void encoder_set_editing(Encoder& e, bool editing) { e.editing = editing; }

void encoder_output_sent(Encoder& e) { e.out.clear(); }

void encoder_leave_picture(Encoder& e) { e.out += "\x1b[0m\x1b[25;1H"; }

EncoderCursor encoder_save_cursor(const Encoder& e)
{
    return {e.position_known, e.col, e.row, e.color_known, e.color};
}

void encoder_restore_cursor(Encoder& e, const EncoderCursor& saved)
{
    e.position_known = saved.position_known;
    e.col = saved.col;
    e.row = saved.row;
    e.color_known = saved.color_known;
    e.color = saved.color;
}

bool encoder_cell_drawn(const Encoder& e, int col, int row) { return e.picture.at(col, row).known; }

bool encoder_cursor_row_starts_with(const Encoder& e, int row, std::string_view text)
{
    if (!e.position_known || e.row != row || text.size() > TERM_COLUMNS)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const TermCell& cell = e.picture.at(static_cast<int>(i) + 1, row);
        if (!cell.known || cell.ch != static_cast<uint8_t>(text[i]))
            return false;
    }
    return true;
}
