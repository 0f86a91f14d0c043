// Turns the host's terminal services into ANSI-BBS bytes.
//
// The encoder keeps two pictures of the caller's 80 x 25 screen: the one
// the browser has drawn through the services (cell by cell, with its cursor
// and colour), and the one the terminal is believed to show. Nothing goes
// out while the browser draws; encoder_flush sends the difference, so a cell
// drawn over with what it already shows costs nothing, and pictures drawn
// between two flushes (keys the caller typed ahead) are never sent. After a
// flush the terminal shows every cell the browser has drawn. After anything
// else has written to the terminal (a download, a helper program) the belief
// is dropped with encoder_invalidate, and the next flush sends again every
// cell the browser has drawn.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/wire/paint.h"

struct Encoder {
    Charset charset = Charset::cp437;
    // The terminal inserts and deletes lines and characters; see TermProfile.
    bool editing = true;
    std::string out;  // bytes flushed, waiting to be written

    // The browser's side: what it has drawn, where its next character goes
    // and in which colour.
    TermPicture picture;
    bool position_known = false;
    int col = 0;
    int row = 0;
    bool color_known = false;
    uint8_t color = 0;
    bool cleared = false;  // the page was cleared since the last flush
    uint8_t clear_color = 0;
    bool changed = false;  // something to flush

    // What the terminal is believed to show.
    TermState terminal;
};

void encoder_put_char(Encoder& e, uint8_t ch);
// The module sends only "\f", which clears the screen in the current colour.
void encoder_put_string(Encoder& e, const char* text);
void encoder_goto(Encoder& e, int col, int row);
void encoder_set_color(Encoder& e, uint8_t attr);
// Appends to out what brings the terminal to the picture drawn.
void encoder_flush(Encoder& e);
void encoder_invalidate(Encoder& e);

// The terminal's character set (as the probe found or the sysop said) and
// whether it edits lines (see TermProfile).
void encoder_set_charset(Encoder& e, Charset charset);
void encoder_set_editing(Encoder& e, bool editing);

// The bytes in out have been written to the terminal.
void encoder_output_sent(Encoder& e);

// At the end: the colour reset and the cursor on row 25, column 1, below
// the picture, which stays on the screen.
void encoder_leave_picture(Encoder& e);

// Where the browser's next character goes and in which colour, saved while
// the host draws on row 25 or parks the terminal's cursor for a child, and
// put back afterwards. Putting back leaves what was drawn meanwhile, and
// whether something waits to be flushed, as they are.
struct EncoderCursor {
    bool position_known = false;
    int col = 0;
    int row = 0;
    bool color_known = false;
    uint8_t color = 0;
};
EncoderCursor encoder_save_cursor(const Encoder& e);
void encoder_restore_cursor(Encoder& e, const EncoderCursor& saved);

// After a flush: text, which the cells from col, row on already show, is
// written over them again as an OSC 8 hyperlink to url, for a terminal that
// opens links; the cells stay as drawn, and the cursor's place is then
// unknown. url and text are printable ASCII.
void encoder_hyperlink(Encoder& e, int col, int row, const std::string& url, const std::string& text);

// Whether the browser has drawn cell col, row since the encoder started
// (or the screen was last cleared).
bool encoder_cell_drawn(const Encoder& e, int col, int row);

// Whether row of the browser's picture begins with text, and the
// browser's cursor is on that row.
bool encoder_cursor_row_starts_with(const Encoder& e, int row, std::string_view text);

// Whether something the browser drew waits to be flushed.
inline bool encoder_changed(const Encoder& e) { return e.changed; }

// The UTF-8 form of a code page 437 byte (the byte itself below 0x80).
const char* cp437_to_utf8(uint8_t ch);
