// UTF-8 text as the nearest plain ASCII, for a caller whose screen shows
// only bytes 32 to 127: é as e, “ ” as ", — as -, € as EUR, ß as ss, Ж as
// Zh; a character with no such form becomes '?', and combining marks and
// zero-width characters become nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The longest text one character becomes.
constexpr size_t MAX_ASCII_FORM = 4;

// What the bytes at s (size of them at hand) start with, as UTF-8: the
// sequence's length, with its code point in cp; 0 when they do not start a
// valid sequence (overlong, a surrogate, past U+10FFFF, a stray
// continuation byte); -1 when they start one that runs past size.
int utf8_sequence(const uint8_t* s, size_t size, uint32_t& cp);

// The nearest ASCII of a code point of 128 or more: at most MAX_ASCII_FORM
// bytes, possibly none.
std::string_view nearest_ascii(uint32_t cp);

// Whether bytes is UTF-8 in which something is not ASCII: every byte of 128
// or more in a valid sequence, one at least, a sequence cut off by the end
// of the bytes counting as valid.
bool looks_utf8(std::string_view bytes);

// Outside text (a file name, a description) made into a line of at most
// max bytes of 32 to 126: valid UTF-8 as its nearest ASCII, any other byte
// of 128 or more as '?', tabs and other control bytes as a space, runs of
// spaces as one, with no space at either end.
std::string ascii_line(std::string_view bytes, size_t max);
