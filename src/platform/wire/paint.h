// What the caller's terminal is believed to show, and the bytes that change
// it into the picture the browser has drawn.
//
// A picture is 80 x 25 cells, each a character (as it goes out: control
// bytes are already spaces) and a PC attribute, or unknown. In the picture
// drawn, unknown is a cell nobody has drawn on, which may show anything; in
// the terminal's state it is a cell whose content is not known (before the
// first clear, after another program had the terminal), which is sent again
// whenever the picture has it.
//
// paint_difference sends only the cells that differ, choosing for each the
// cheapest way there (absolute or relative move, carriage return, or the
// cells in between sent again), colours by the parts that changed, blank
// runs by erasing, a clear by erasing the page, and a band of rows that
// moved by one by the terminal's own line insert and delete. After it the
// terminal shows every known cell of the picture. Two rules always hold:
// nothing is written that makes the terminal scroll (the last column of the
// last row is written only through an insert, since ANSI-BBS terminals wrap
// as soon as the last column is written), and erasing is used only where the
// colour of the erased cells is the one wanted (background 0-7; the
// foreground of a blank is the attribute in force, as CTerm keeps it).
#pragma once

#include <cstdint>
#include <string>

enum class Charset { cp437, utf8 };

constexpr int TERM_COLUMNS = 80;
constexpr int TERM_ROWS = 25;

struct TermCell {
    uint8_t ch = ' ';
    uint8_t attr = 0;
    bool known = false;
    // In the picture: any blank on black will do (a cell the module never
    // drew, painted back from its mirror).
    bool loose = false;
};

struct TermPicture {
    TermCell cells[TERM_ROWS][TERM_COLUMNS];

    TermCell& at(int col, int row) { return cells[row - 1][col - 1]; }
    const TermCell& at(int col, int row) const { return cells[row - 1][col - 1]; }
};

// What the terminal is believed to show: its cells, its cursor and the
// attribute in force; each may be unknown.
struct TermState {
    TermPicture screen;
    bool cursor_known = false;
    int col = 0;
    int row = 0;
    bool pen_known = false;
    uint8_t pen = 0;
};

// What the caller's terminal can do beyond cursor moves, colours and
// erasing a line's end or the page, which every ANSI-BBS terminal does.
struct TermProfile {
    Charset charset = Charset::cp437;
    // Line insert and delete (CSI L, CSI 1 M), character insert (CSI @) and
    // erase (CSI X), as CTerm documents them and VT102-like terminals have
    // them. Off for a terminal that knows only what ANSI.SYS knew: rows that
    // moved are then sent again cell by cell, and the last cell of the last
    // row is never written.
    bool editing = true;
};

// Appends to out what makes the terminal show want; cleared says the page
// was cleared in clear_attr since the last call, so erasing it is a choice.
void paint_difference(const TermPicture& want, bool cleared, uint8_t clear_attr, TermState& term,
                      const TermProfile& profile, std::string& out);

// Appends the cheapest move of the terminal's cursor to the cell.
void paint_cursor(int col, int row, TermState& term, const TermProfile& profile, std::string& out);

// The SGR sequence that makes attr the one in force, "" when it already is:
// only the parts that changed, or a reset and the whole attribute when bold
// or blink must go (ANSI.SYS has no way to turn either off alone).
std::string sgr_change(bool pen_known, uint8_t pen, uint8_t attr);
