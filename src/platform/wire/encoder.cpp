#include "platform/wire/encoder.h"

#include <iconv.h>

#include <array>
#include <cstdio>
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

// PC colour numbers 0-7 in ANSI order: PC 1 blue is ANSI 4, PC 4 red is 1.
constexpr int ANSI_COLOR[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

const char* cp437_to_utf8(uint8_t ch) { return table().utf8[ch].data(); }

void encoder_put_char(Encoder& e, uint8_t ch)
{
    if (ch < 0x20 || ch == 0x7F)
        e.out += ' ';
    else if (e.charset == Charset::utf8)
        e.out += cp437_to_utf8(ch);
    else
        e.out += static_cast<char>(ch);
    // The terminal's cursor stops at the last column; past it the belief is
    // no longer worth anything.
    if (e.position_known && ++e.col > 80)
        e.position_known = false;
}

void encoder_put_string(Encoder& e, const char* text)
{
    for (; *text; ++text) {
        if (*text == '\f') {
            e.out += "\x1b[2J\x1b[H";
            e.position_known = true;
            e.col = 1;
            e.row = 1;
        } else {
            encoder_put_char(e, static_cast<uint8_t>(*text));
        }
    }
}

// A position off the 80 x 25 screen is not sent (a module that has not set
// a window yet can compute one); the next move on the screen is absolute.
void encoder_goto(Encoder& e, int col, int row)
{
    if (col < 1 || col > 80 || row < 1 || row > 25) {
        e.position_known = false;
        return;
    }
    if (e.position_known && e.col == col && e.row == row)
        return;
    char seq[24];
    std::snprintf(seq, sizeof seq, "\x1b[%d;%dH", row, col);
    e.out += seq;
    e.position_known = true;
    e.col = col;
    e.row = row;
}

void encoder_set_color(Encoder& e, uint8_t attr)
{
    if (e.color_known && e.color == attr)
        return;
    int fg = attr & 0x0F;
    int bg = (attr >> 4) & 0x0F;
    char seq[32];
    std::snprintf(seq, sizeof seq, "\x1b[0;%s3%d;4%d%sm", fg >= 8 ? "1;" : "", ANSI_COLOR[fg & 7],
                  ANSI_COLOR[bg & 7], bg >= 8 ? ";5" : "");
    e.out += seq;
    e.color_known = true;
    e.color = attr;
}

void encoder_invalidate(Encoder& e)
{
    e.position_known = false;
    e.color_known = false;
}
