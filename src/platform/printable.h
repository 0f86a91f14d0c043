// The one rule for text the host shows the caller or puts in a message of
// its own: printable ASCII passes, every other byte is shown as '?'. So no
// escape sequence, no CAN (which can start a ZMODEM dialog on the caller's
// side), no C1 byte and no byte that a terminal would read as part of a
// UTF-8 sequence reaches a screen from a file name, a drop file or a system
// message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The byte itself when it is printable ASCII (32-126), else '?'.
constexpr uint8_t printable_byte(uint8_t byte) { return byte >= 32 && byte <= 126 ? byte : uint8_t{'?'}; }

// The text with every byte outside printable ASCII shown as '?'.
inline std::string printable(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(printable_byte(static_cast<uint8_t>(c)));
    return out;
}
