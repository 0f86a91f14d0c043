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

// The UTF-8 form of a code page 437 byte (the byte itself below 0x80).
const char* cp437_to_utf8(uint8_t ch);
