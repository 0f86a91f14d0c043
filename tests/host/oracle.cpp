// The encoder's bytes, fed into libvterm, read back as PC cells.
//
// The encoder's output is handed to libvterm lazily: every question about
// the screen first feeds whatever the encoder produced since the last one,
// so the order of bytes is always the order of calls.
#include "host/oracle.h"

#include <vterm.h>

#include <array>
#include <cstdio>

namespace {

// ANSI colour numbers 0-7 in PC order; the permutation is its own inverse,
// so the encoder's table read backwards is the same table.
constexpr int PC_COLOR[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Decodes one UTF-8 sequence of the encoder's table (valid by construction).
uint32_t utf8_decode(const char* s)
{
    auto b = [&](int i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[i])); };
    if (b(0) < 0x80)
        return b(0);
    if (b(0) < 0xE0)
        return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    if (b(0) < 0xF0)
        return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

// One colour of a libvterm cell as a PC colour number 0-7, or -1.
int pc_color(const VTermColor& c, bool foreground)
{
    if (foreground && VTERM_COLOR_IS_DEFAULT_FG(&c))
        return 7;
    if (!foreground && VTERM_COLOR_IS_DEFAULT_BG(&c))
        return 0;
    if (!VTERM_COLOR_IS_INDEXED(&c))
        return -1;
    int idx = c.indexed.idx;
    if (idx < 8)
        return PC_COLOR[idx];
    if (idx < 16)
        return PC_COLOR[idx - 8] + 8;
    return -1;
}

std::string hex2(int v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
    return buf;
}

void free_vterm(VTerm* vt) { vterm_free(vt); }

}  // namespace

uint32_t cp437_code_point(uint8_t ch) { return utf8_decode(cp437_to_utf8(ch)); }

uint8_t code_point_to_cp437(uint32_t cp)
{
    if (cp >= 0x20 && cp < 0x7F)
        return static_cast<uint8_t>(cp);
    for (int b = 0x80; b < 0x100; ++b)
        if (cp437_code_point(static_cast<uint8_t>(b)) == cp)
            return static_cast<uint8_t>(b);
    return '?';
}

std::string utf8_encode(uint32_t cp)
{
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

Oracle::Oracle(Charset charset) : vt_(vterm_new(SCREEN_ROWS, SCREEN_COLUMNS), free_vterm)
{
    encoder_.charset = charset;
    vterm_set_utf8(vt_.get(), 1);
    // Bold picks the bright colour itself, so a cell erased in a bright
    // foreground keeps it, as on the PC screens the encoder's SGR comes from.
    vterm_state_set_bold_highbright(vterm_obtain_state(vt_.get()), 1);
    vterm_screen_reset(vterm_obtain_screen(vt_.get()), 1);
}

Oracle::~Oracle() = default;

void Oracle::set_charset(Charset charset)
{
    sync();
    encoder_.charset = charset;
}

void Oracle::write_raw(std::string_view bytes)
{
    sync();
    sent_ += bytes;
    feed(bytes);
}

// Flushes the encoder and gives libvterm what it produced since the last call.
void Oracle::sync()
{
    encoder_flush(encoder_);
    if (encoder_.out.empty())
        return;
    sent_ += encoder_.out;
    feed(encoder_.out);
    encoder_.out.clear();
}

// Terminal bytes into libvterm; in CP437 the bytes from 0x80 up are decoded.
void Oracle::feed(std::string_view bytes)
{
    if (encoder_.charset == Charset::utf8) {
        vterm_input_write(vt_.get(), bytes.data(), bytes.size());
        return;
    }
    std::string decoded;
    decoded.reserve(bytes.size());
    for (char c : bytes) {
        auto b = static_cast<uint8_t>(c);
        if (b < 0x80)
            decoded += c;
        else
            decoded += cp437_to_utf8(b);
    }
    vterm_input_write(vt_.get(), decoded.data(), decoded.size());
}

// One cell as glyph and PC attribute; blink is how the encoder sends a
// bright background, bold a bright foreground.
Oracle::Cell Oracle::cell(int col, int row)
{
    sync();
    VTermScreenCell c{};
    VTermPos pos{row - 1, col - 1};
    if (!vterm_screen_get_cell(vterm_obtain_screen(vt_.get()), pos, &c))
        return {0, -1};
    int fg = pc_color(c.fg, true);
    int bg = pc_color(c.bg, false);
    if (fg < 0 || bg < 0)
        return {c.chars[0], -1};
    if (c.attrs.bold && fg < 8)
        fg += 8;
    if (c.attrs.blink && bg < 8)
        bg += 8;
    return {c.chars[0], bg * 16 + fg};
}

std::string Oracle::row_text(int row)
{
    std::string text;
    for (int col = 1; col <= SCREEN_COLUMNS; ++col) {
        uint32_t g = cell(col, row).glyph;
        text += utf8_encode(g == 0 ? ' ' : g);
    }
    return text;
}

std::string Oracle::row_cp437(int row)
{
    std::string text;
    for (int col = 1; col <= SCREEN_COLUMNS; ++col)
        text += static_cast<char>(cell_char(col, row));
    return text;
}

std::string Oracle::screen_text()
{
    std::string text;
    for (int row = 1; row <= SCREEN_ROWS; ++row) {
        std::string line = row_text(row);
        line.erase(line.find_last_not_of(' ') + 1);
        text += line;
        if (row < SCREEN_ROWS)
            text += '\n';
    }
    return text;
}

uint8_t Oracle::cell_char(int col, int row)
{
    uint32_t g = cell(col, row).glyph;
    return g == 0 ? ' ' : code_point_to_cp437(g);
}

int Oracle::cell_attr(int col, int row) { return cell(col, row).attr; }

int Oracle::cursor_col()
{
    sync();
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &pos);
    return pos.col + 1;
}

int Oracle::cursor_row()
{
    sync();
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &pos);
    return pos.row + 1;
}

std::string Oracle::compare(const ScreenMirror& mirror)
{
    constexpr int MAX_LISTED = 12;
    std::string cells;
    std::string rows;
    int differing = 0;
    for (int row = 1; row <= SCREEN_ROWS; ++row) {
        bool row_differs = false;
        std::string mirror_row;
        std::string terminal_row;
        for (int col = 1; col <= SCREEN_COLUMNS; ++col) {
            const ScreenCell& m = mirror.cells[col - 1][row - 1];
            Cell t = cell(col, row);
            uint32_t shown = t.glyph == 0 ? ' ' : t.glyph;
            bool undrawn = m.ch == 0 && m.attr == 0;
            uint32_t expected = undrawn ? ' ' : cp437_code_point(m.ch);
            bool same = undrawn ? shown == ' ' && t.attr >= 0 && (t.attr & 0xF0) == 0
                                : shown == expected && t.attr == m.attr;
            mirror_row += utf8_encode(expected);
            terminal_row += utf8_encode(shown);
            if (same)
                continue;
            row_differs = true;
            if (++differing > MAX_LISTED)
                continue;
            cells += "  col " + std::to_string(col) + " row " + std::to_string(row) + ": mirror ";
            cells += undrawn ? std::string("never drawn")
                             : "'" + utf8_encode(expected) + "' " + hex2(m.ch) + " attr " + hex2(m.attr);
            cells += ", terminal '" + utf8_encode(shown) + "' attr " +
                     (t.attr < 0 ? std::string("?") : hex2(t.attr)) + "\n";
        }
        if (row_differs) {
            rows += "  row " + std::to_string(row) + " mirror   |" + mirror_row + "|\n";
            rows += "  row " + std::to_string(row) + " terminal |" + terminal_row + "|\n";
        }
    }
    if (differing == 0)
        return "";
    std::string report = std::to_string(differing) + " cells differ between mirror and terminal:\n" + cells;
    if (differing > MAX_LISTED)
        report += "  ...\n";
    return report + rows;
}
