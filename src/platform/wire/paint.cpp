// The cost model and the bytes of the screen update; see paint.h.
//
// Each candidate (the cells alone, the page erased first, a band of rows
// moved by one first) is painted onto a copy of the terminal's state, and
// the shortest wins. Painting runs row by row, left to right, over the cells
// that differ; the cursor and the attribute in force are followed exactly,
// and where the terminal's cursor cannot be known (after the last column was
// written, after an erase of the page or a line insert or delete, whose
// cursor rules differ between terminals) the next move is absolute.
#include "platform/wire/paint.h"

#include <cstdio>
#include <cstring>

#include "platform/wire/encoder.h"

namespace {

// PC colour numbers 0-7 in ANSI order: PC 1 blue is ANSI 4, PC 4 red is 1.
constexpr int ANSI_COLOR[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Cells the terminal's cursor may pass by sending them again, at most.
constexpr int RESEND_MAX = 6;

bool same(const TermCell& a, const TermCell& b) { return a.ch == b.ch && a.attr == b.attr; }

// The terminal's cell s shows the picture's cell w.
bool shows(const TermCell& s, const TermCell& w)
{
    return s.known && (same(w, s) || (w.loose && s.ch == ' ' && (s.attr & 0xF0) == 0));
}

// An erase leaves cells in the attribute in force; only a background of 0-7
// comes out the same everywhere (blink is not kept by every terminal).
bool erasable(uint8_t attr) { return (attr & 0x80) == 0; }

std::string csi(int n, char final)
{
    char seq[16];
    if (n == 1)
        std::snprintf(seq, sizeof seq, "\x1b[%c", final);
    else
        std::snprintf(seq, sizeof seq, "\x1b[%d%c", n, final);
    return seq;
}

std::string cursor_position(int col, int row)
{
    char seq[24];
    if (col == 1 && row == 1)
        return "\x1b[H";
    if (col == 1)
        std::snprintf(seq, sizeof seq, "\x1b[%dH", row);
    else
        std::snprintf(seq, sizeof seq, "\x1b[%d;%dH", row, col);
    return seq;
}

void append_glyph(std::string& out, uint8_t ch, Charset charset)
{
    if (charset == Charset::utf8)
        out += cp437_to_utf8(ch);
    else
        out += static_cast<char>(ch);
}

// One painting of the picture onto one terminal state.
class Painter {
public:
    Painter(const TermPicture& want, TermState& term, const TermProfile& profile, std::string& out)
        : want_(want), t_(term), profile_(profile), out_(out)
    {
    }

    // Every cell that differs, row by row.
    void cells()
    {
        for (int row = 1; row <= TERM_ROWS; ++row) {
            int col = 1;
            while (col <= TERM_COLUMNS) {
                if (!needs(col, row)) {
                    ++col;
                } else if (col == TERM_COLUMNS && row == TERM_ROWS) {
                    corner();
                    ++col;
                } else if (int next = erase_run(col, row); next > 0) {
                    col = next;
                } else {
                    move(col, row);
                    write(want_.at(col, row), col, row);
                    ++col;
                }
            }
        }
    }

    // The page erased in attr.
    void clear(uint8_t attr)
    {
        pen(attr);
        out_ += "\x1b[2J";
        for (auto& line : t_.screen.cells)
            for (auto& cell : line)
                cell = TermCell{' ', attr, true};
        // CTerm homes the cursor, VT100s leave it.
        t_.cursor_known = false;
    }

    // Rows top + 1 .. bottom move up one row (up) or top .. bottom - 1 down
    // one, by a delete and an insert that leave the rows outside in place:
    // up, the delete drops row top and the insert opens row bottom; down,
    // the delete drops row bottom and the insert opens row top.
    void scroll(int top, int bottom, bool up)
    {
        if (up) {
            delete_line(top);
            if (bottom < TERM_ROWS)
                insert_line(bottom);
        } else {
            if (bottom < TERM_ROWS)
                delete_line(bottom);
            insert_line(top);
        }
    }

    // Puts the terminal's cursor on the cell.
    void move(int col, int row)
    {
        out_ += cheapest_move(col, row);
        t_.cursor_known = true;
        t_.col = col;
        t_.row = row;
    }

private:
    // The picture has the cell and the terminal is not known to show it.
    bool needs(int col, int row) const
    {
        const TermCell& w = want_.at(col, row);
        return w.known && !shows(t_.screen.at(col, row), w);
    }

    void pen(uint8_t attr)
    {
        out_ += sgr_change(t_.pen_known, t_.pen, attr);
        t_.pen_known = true;
        t_.pen = attr;
    }

    // Writes the cell at the cursor, which is on it. Writing the last column
    // wraps at once on CTerm and waits on VT100s: the cursor is unknown.
    void write(const TermCell& cell, int col, int row)
    {
        pen(cell.attr);
        append_glyph(out_, cell.ch, profile_.charset);
        t_.screen.at(col, row) = TermCell{cell.ch, cell.attr, true};
        t_.col = col + 1;
        if (col == TERM_COLUMNS)
            t_.cursor_known = false;
    }

    // The last cell of the screen, which a write would scroll: its character
    // goes into column 79 and is pushed into column 80 by an insert, then
    // column 79 is written again. Without character insert it stays as it is.
    void corner()
    {
        if (!profile_.editing)
            return;
        const int row = TERM_ROWS;
        const int left = TERM_COLUMNS - 1;
        const TermCell corner_cell = want_.at(TERM_COLUMNS, row);
        TermCell before = want_.at(left, row);
        if (!before.known)
            before = t_.screen.at(left, row);
        move(left, row);
        write(corner_cell, left, row);
        // Column 79 opens blank in the attribute in force; a cell nobody
        // drew and nobody knows is left blank on black.
        out_ += "\x1b[D";
        if (!before.known)
            pen(0x07);
        out_ += "\x1b[@";
        t_.col = left;
        t_.screen.at(TERM_COLUMNS, row) = TermCell{corner_cell.ch, corner_cell.attr, true};
        t_.screen.at(left, row) = TermCell{' ', t_.pen, erasable(t_.pen)};
        if (before.known)
            write(before, left, row);
    }

    // Sends a run of blanks from col by erasing it, when that is cheaper than
    // writing it; the column after the run, or 0 when it is written instead.
    int erase_run(int col, int row)
    {
        const TermCell& w = want_.at(col, row);
        if (w.ch != ' ' || !erasable(w.attr))
            return 0;
        int end = col;  // one past the run
        while (end <= TERM_COLUMNS && want_.at(end, row).known && same(want_.at(end, row), w))
            ++end;
        const bool to_line_end = end > TERM_COLUMNS;
        int next = end;  // the next cell that differs after the run
        while (next <= TERM_COLUMNS && !needs(next, row))
            ++next;
        const bool more = next <= TERM_COLUMNS;
        // Writing the run leaves the cursor at its end, erasing at its start.
        size_t by_writing = static_cast<size_t>(end - col) + (more ? move_along(end, next, row).size() : 0);
        if (end - 1 == TERM_COLUMNS && row == TERM_ROWS)
            by_writing += 8;  // the corner costs an insert
        std::string erase;
        if (to_line_end)
            erase = "\x1b[K";
        else if (profile_.editing)
            erase = csi(end - col, 'X');
        else
            return 0;
        size_t by_erasing = erase.size() + (more && !to_line_end ? move_along(col, next, row).size() : 0);
        if (by_erasing >= by_writing)
            return 0;
        move(col, row);
        pen(w.attr);
        out_ += erase;
        const int last = to_line_end ? TERM_COLUMNS : end - 1;
        for (int c = col; c <= last; ++c)
            t_.screen.at(c, row) = TermCell{' ', w.attr, true};
        return last + 1;
    }

    void delete_line(int row)
    {
        move(1, row);
        out_ += "\x1b[1M";  // with its parameter, never CTerm's music
        for (int r = row; r < TERM_ROWS; ++r)
            for (int c = 1; c <= TERM_COLUMNS; ++c)
                t_.screen.at(c, r) = t_.screen.at(c, r + 1);
        blank_row(TERM_ROWS);
        t_.cursor_known = false;
    }

    void insert_line(int row)
    {
        move(1, row);
        // The row opens in the attribute in force; the picture's last column
        // (which the browser never draws on) is what text does not cover.
        const TermCell& last = want_.at(TERM_COLUMNS, row);
        if (last.known && last.ch == ' ' && erasable(last.attr))
            pen(last.attr);
        out_ += "\x1b[L";
        for (int r = TERM_ROWS; r > row; --r)
            for (int c = 1; c <= TERM_COLUMNS; ++c)
                t_.screen.at(c, r) = t_.screen.at(c, r - 1);
        blank_row(row);
        t_.cursor_known = false;
    }

    // A row opened by an insert or delete, blank in the attribute in force.
    void blank_row(int row)
    {
        for (int c = 1; c <= TERM_COLUMNS; ++c)
            t_.screen.at(c, row) = TermCell{' ', t_.pen, t_.pen_known && erasable(t_.pen)};
    }

    // The cells from col up to to (not included) sent again, when the
    // terminal shows them as the picture has them in the attribute in force;
    // "" when that is not possible.
    std::string resend(int col, int to, int row) const
    {
        if (!t_.pen_known || to - col > RESEND_MAX)
            return "";
        std::string bytes;
        for (int c = col; c < to; ++c) {
            const TermCell& s = t_.screen.at(c, row);
            const TermCell& w = want_.at(c, row);
            if (!s.known || s.attr != t_.pen || (w.known && !shows(s, w)))
                return "";
            append_glyph(bytes, s.ch, profile_.charset);
        }
        return bytes;
    }

    // Along the row from column from to column to.
    std::string move_along(int from, int to, int row) const
    {
        if (from == to)
            return "";
        if (to > from) {
            std::string forward = csi(to - from, 'C');
            std::string again = resend(from, to, row);
            return !again.empty() && again.size() < forward.size() ? again : forward;
        }
        std::string back = csi(from - to, 'D');
        std::string home = "\r" + move_along(1, to, row);
        return home.size() < back.size() ? home : back;
    }

    std::string cheapest_move(int col, int row) const
    {
        std::string best = cursor_position(col, row);
        if (!t_.cursor_known)
            return best;
        if (t_.row == row) {
            std::string along = move_along(t_.col, col, row);
            return along.size() < best.size() ? along : best;
        }
        std::string vertical = t_.row > row ? csi(t_.row - row, 'A') : csi(row - t_.row, 'B');
        std::string relative = vertical + move_along(t_.col, col, row);
        return relative.size() < best.size() ? relative : best;
    }

    const TermPicture& want_;
    TermState& t_;
    const TermProfile& profile_;
    std::string& out_;
};

// The terminal's row shows the picture's row, every cell of it known.
bool row_fits(const TermPicture& want, int want_row, const TermState& term, int shown_row)
{
    for (int c = 1; c <= TERM_COLUMNS; ++c) {
        const TermCell& w = want.at(c, want_row);
        const TermCell& s = term.screen.at(c, shown_row);
        if (!w.known || !shows(s, w))
            return false;
    }
    return true;
}

// Every cell of the row is known in the picture.
bool row_known(const TermPicture& want, int row)
{
    for (int c = 1; c <= TERM_COLUMNS; ++c)
        if (!want.at(c, row).known)
            return false;
    return true;
}

struct Band {
    int top = 0;
    int bottom = 0;
    int gain = 0;  // rows that fit after the move and do not before
};

// The longest-gaining band of rows that the terminal shows one row lower
// (up: the picture's row r is the terminal's row r + 1) or higher.
Band moved_band(const TermPicture& want, const TermState& term, bool up)
{
    Band best;
    Band run;
    for (int r = up ? 1 : 2; r <= (up ? TERM_ROWS - 1 : TERM_ROWS); ++r) {
        bool fits = row_fits(want, r, term, up ? r + 1 : r - 1);
        if (!fits) {
            run = Band{};
            continue;
        }
        if (run.top == 0)
            run.top = up ? r : r - 1;
        run.bottom = up ? r + 1 : r;
        if (!row_fits(want, r, term, r))
            ++run.gain;
        // The row the move opens is painted afresh: it must be known too.
        if (run.gain > best.gain && row_known(want, up ? run.bottom : run.top))
            best = run;
    }
    return best;
}

}  // namespace

std::string sgr_change(bool pen_known, uint8_t pen, uint8_t attr)
{
    if (pen_known && pen == attr)
        return "";
    const int fg = attr & 0x0F;
    const int bg = (attr >> 4) & 0x0F;
    char full[32];
    std::snprintf(full, sizeof full, "\x1b[0;%s3%d;4%d%sm", fg >= 8 ? "1;" : "", ANSI_COLOR[fg & 7],
                  ANSI_COLOR[bg & 7], bg >= 8 ? ";5" : "");
    if (!pen_known)
        return full;
    const int old_fg = pen & 0x0F;
    const int old_bg = (pen >> 4) & 0x0F;
    if ((old_fg >= 8 && fg < 8) || (old_bg >= 8 && bg < 8))
        return full;
    std::string parts;
    auto add = [&](const std::string& p) { parts += (parts.empty() ? "" : ";") + p; };
    if (fg >= 8 && old_fg < 8)
        add("1");
    if ((fg & 7) != (old_fg & 7))
        add("3" + std::to_string(ANSI_COLOR[fg & 7]));
    if ((bg & 7) != (old_bg & 7))
        add("4" + std::to_string(ANSI_COLOR[bg & 7]));
    if (bg >= 8 && old_bg < 8)
        add("5");
    std::string changed = "\x1b[" + parts + "m";
    return changed.size() < std::strlen(full) ? changed : full;
}

void paint_cursor(int col, int row, TermState& term, const TermProfile& profile, std::string& out)
{
    static const TermPicture none{};
    Painter(none, term, profile, out).move(col, row);
}

void paint_difference(const TermPicture& drawn, bool cleared, uint8_t clear_attr, TermState& term,
                      const TermProfile& profile, std::string& out)
{
    // A cell nobody drew keeps what the terminal shows, where that is known:
    // an erase or a line move that changes it must put it back.
    TermPicture want = drawn;
    for (int r = 1; r <= TERM_ROWS; ++r)
        for (int c = 1; c <= TERM_COLUMNS; ++c)
            if (!want.at(c, r).known)
                want.at(c, r) = term.screen.at(c, r);

    TermState best_state = term;
    std::string best;
    Painter(want, best_state, profile, best).cells();

    auto consider = [&](auto prepare) {
        TermState state = term;
        std::string bytes;
        Painter p(want, state, profile, bytes);
        prepare(p);
        p.cells();
        if (bytes.size() < best.size()) {
            best = std::move(bytes);
            best_state = state;
        }
    };
    if (cleared && erasable(clear_attr))
        consider([&](Painter& p) { p.clear(clear_attr); });
    if (profile.editing) {
        for (bool up : {true, false}) {
            Band band = moved_band(want, term, up);
            if (band.gain > 0)
                consider([&](Painter& p) { p.scroll(band.top, band.bottom, up); });
        }
    }
    term = best_state;
    out += best;
}
