// The screen that gives the caller a download link: the URL in full on
// the top rows, what it holds and until when on the left, and a QR code of
// the URL on the right for a phone. Laid out here as text at places, in
// CP437 bytes of printable ASCII and the code's half blocks; the door draws
// it, adds the hyperlink where the terminal takes one, and waits for a
// key, after which the browser draws its own screen again.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct LinkScreen {
    std::string url;      // printable ASCII
    int64_t expires = 0;  // seconds since the epoch
    size_t files = 0;
    uint64_t bytes = 0;
};

// One run of text: col and row 1-based, a PC colour attribute.
struct ScreenText {
    int col = 1;
    int row = 1;
    uint8_t color = 0x07;
    std::string text;
};

struct LinkPicture {
    std::vector<ScreenText> texts;
    // The rows that show the URL, from url_row on, each a piece of it of up
    // to 79 characters starting at column 1.
    int url_row = 0;
    std::vector<std::string> url_pieces;
};

// The picture of the screen; times in the local time zone.
LinkPicture link_picture(const LinkScreen& screen);
