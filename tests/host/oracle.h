// The oracle: what the caller's terminal shows.
//
// Every terminal service of the test host goes through the real Encoder, and
// the encoder's bytes feed a libvterm screen of 80 x 25. The encoder sends
// only when flushed: by the test host where the real host flushes (a key
// read that finds no key waiting, a menu function) and before every question
// about the screen. The oracle then
// answers what a real terminal would show, cell by cell, and compares that
// with the module's screen mirror.
//
// Charsets. With Charset::utf8 libvterm gets the encoder's bytes unchanged.
// libvterm does not know code page 437, so with Charset::cp437 every byte
// from 0x80 up is decoded through cp437_to_utf8 on its way in (the encoder's
// escape sequences are plain ASCII, so a byte from 0x80 up is always a
// character). The CP437 path therefore checks which bytes land where and in
// which colour; it does not check libvterm's own charset handling.
//
// Colours. The encoder sends bold for foregrounds 8-15 and blink for
// backgrounds 8-15; the oracle reads bold + colour 0-7 back as PC 8-15 and
// blink as a bright background, and maps ANSI colour numbers back to PC ones.
// libvterm is told that bold brightens the colour itself, so a cell the
// encoder erased in a bright foreground reads back as that attribute, as on
// CTerm, which erases in the whole attribute in force.
// Coordinates are 1-based columns and rows, as the module's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/wire/encoder.h"
#include "state.h"

struct VTerm;

class Oracle {
public:
    explicit Oracle(Charset charset = Charset::cp437);
    ~Oracle();
    Oracle(const Oracle&) = delete;
    Oracle& operator=(const Oracle&) = delete;

    // The terminal services, each through the real encoder.
    void put_char(uint8_t ch) { encoder_put_char(encoder_, ch); }
    void put_string(const char* text) { encoder_put_string(encoder_, text); }
    void goto_xy(int col, int row) { encoder_goto(encoder_, col, row); }
    void set_color(uint8_t attr) { encoder_set_color(encoder_, attr); }
    // Drops the encoder's belief, as the host does after a transfer.
    void invalidate() { encoder_invalidate(encoder_); }
    // Bytes that reach the terminal without the encoder, as a transfer's or
    // a helper program's would (decoded from CP437 like the encoder's).
    void write_raw(std::string_view bytes);

    // Sends what the encoder has to send, as the host does before it waits.
    void flush() { sync(); }
    // The terminal profile: without editing, no line insert or delete.
    void set_editing(bool editing) { encoder_.editing = editing; }

    Charset charset() const { return encoder_.charset; }
    void set_charset(Charset charset);
    // Every byte the encoder has produced so far, in order.
    const std::string& bytes_sent()
    {
        sync();
        return sent_;
    }

    // The row as UTF-8 text, 80 glyphs; an empty cell reads as a space.
    std::string row_text(int row);
    // The row as 80 CP437 bytes, for comparing with the module's own strings.
    std::string row_cp437(int row);
    // All 25 rows, trailing blanks cut, joined by '\n'.
    std::string screen_text();
    // The cell's character as a CP437 byte (0x20 for an empty cell, '?' for
    // a glyph outside code page 437).
    uint8_t cell_char(int col, int row);
    // The cell's colours as a PC attribute; -1 for a colour that is not one
    // of the 16 the encoder sends.
    int cell_attr(int col, int row);
    // libvterm's cursor, 1-based.
    int cursor_col();
    int cursor_row();

    // Compares all 80 x 25 cells with the mirror: "" when they agree, else a
    // readable list of the cells and rows that differ. A mirror cell holding
    // character 0 with attribute 0 was never drawn; it agrees with any empty
    // or blank terminal cell on a black background. Control bytes in the
    // mirror agree with a space, which is what the encoder sends for them.
    std::string compare(const ScreenMirror& mirror);

private:
    struct Cell {
        uint32_t glyph;  // 0 for an empty cell
        int attr;
    };
    void sync();
    void feed(std::string_view bytes);
    Cell cell(int col, int row);

    Encoder encoder_;
    std::string sent_;
    std::unique_ptr<VTerm, void (*)(VTerm*)> vt_;
};

// The Unicode code point a CP437 byte is sent as (space for control bytes).
uint32_t cp437_code_point(uint8_t ch);
// The CP437 byte for a code point; '?' when code page 437 has none.
uint8_t code_point_to_cp437(uint32_t cp);
// A code point as UTF-8.
std::string utf8_encode(uint32_t cp);
