// Turns the host's terminal services into ANSI-BBS bytes.
//
// Only the encoder knows what the terminal is believed to show: where its
// cursor is and which attribute is in force. A move to the cell the cursor is
// already on, or a colour already in force, costs nothing. After anything
// else has written to the terminal (a download, a helper program) the belief
// is dropped with encoder_invalidate, so the next move and colour are sent.
#pragma once

#include <cstdint>
#include <string>

enum class Charset { cp437, utf8 };

struct Encoder {
    Charset charset = Charset::cp437;
    std::string out;  // bytes waiting to be written
    bool position_known = false;
    int col = 0;
    int row = 0;
    bool color_known = false;
    uint8_t color = 0;
};

void encoder_put_char(Encoder& e, uint8_t ch);
// The module sends only "\f", which clears the screen in the current colour.
void encoder_put_string(Encoder& e, const char* text);
void encoder_goto(Encoder& e, int col, int row);
void encoder_set_color(Encoder& e, uint8_t attr);
void encoder_invalidate(Encoder& e);

// The UTF-8 form of a code page 437 byte (the byte itself below 0x80).
const char* cp437_to_utf8(uint8_t ch);
