// A QR code for a terminal: the code of a text (libqrencode), drawn two
// modules to a character cell with code page 437's half blocks, so that
// a code of 33 modules and its margin take 21 rows of an 80 x 25 screen.
//
// Each cell is one of space (both light), 0xDF (upper half dark), 0xDC
// (lower half dark) or 0xDB (both dark), meant to be drawn dark on light
// (black on light grey), as phones read best. The margin (quiet zone) is
// the standard four modules where that fits, else two, which phone
// readers still take. The sturdiest error correction that fits is used.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The rows of the code of text, none wider than max_cols cells nor more
// than max_rows rows; empty when no code fits or text cannot be encoded.
std::vector<std::string> qr_rows(std::string_view text, size_t max_cols, size_t max_rows);

// The CP437 bytes of the half blocks.
constexpr unsigned char QR_BOTH = 0xDB;
constexpr unsigned char QR_UPPER = 0xDF;
constexpr unsigned char QR_LOWER = 0xDC;
