// The table is generated (scripts/ascii_table.py) from Unicode's
// compatibility decompositions, the Latin letters' names and a few rows of
// punctuation, Greek and Cyrillic; it is sorted by code point and searched
// by halves.
#include "platform/files/nearest_ascii.h"

#include <algorithm>
#include <iterator>

namespace {

struct AsciiForm {
    uint32_t cp;
    const char* text;
};

constexpr AsciiForm ASCII_FORMS[] = {
#include "platform/files/ascii_table.inc"
};

constexpr bool sorted_forms()
{
    for (size_t i = 1; i < std::size(ASCII_FORMS); ++i) {
        if (ASCII_FORMS[i - 1].cp >= ASCII_FORMS[i].cp)
            return false;
    }
    return true;
}
static_assert(sorted_forms());

constexpr bool continuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

int utf8_sequence(const uint8_t* s, size_t size, uint32_t& cp)
{
    if (size == 0)
        return -1;
    uint8_t lead = s[0];
    int length;
    uint32_t least;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        least = 0x80;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        least = 0x800;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        least = 0x10000;
        cp = lead & 0x07;
    } else {
        return 0;
    }
    for (int k = 1; k < length; ++k) {
        if (static_cast<size_t>(k) >= size)
            return -1;
        if (!continuation(s[k]))
            return 0;
        cp = cp << 6 | (s[k] & 0x3F);
        // Overlong and out-of-range forms show in the first two bytes.
        if (k == 1 && length > 2) {
            uint32_t top = cp << (6 * (length - 2));
            if (top < least || top > 0x10FFFF || (top >= 0xD800 && top <= 0xDFFF))
                return 0;
        }
    }
    return length;
}

std::string_view nearest_ascii(uint32_t cp)
{
    auto at = std::lower_bound(std::begin(ASCII_FORMS), std::end(ASCII_FORMS), cp,
                               [](const AsciiForm& f, uint32_t c) { return f.cp < c; });
    if (at != std::end(ASCII_FORMS) && at->cp == cp)
        return at->text;
    return "?";
}

bool looks_utf8(std::string_view bytes)
{
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t n = bytes.size();
    bool wide = false;
    for (size_t i = 0; i < n;) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        uint32_t cp;
        int length = utf8_sequence(s + i, n - i, cp);
        if (length == 0)
            return false;
        wide = true;
        if (length < 0)
            break;
        i += static_cast<size_t>(length);
    }
    return wide;
}

std::string ascii_line(std::string_view bytes, size_t max)
{
    // Most names and descriptions are plain already.
    bool plain = bytes.size() <= max && (bytes.empty() || (bytes.front() != ' ' && bytes.back() != ' '));
    for (size_t i = 0; plain && i < bytes.size(); ++i)
        plain = bytes[i] >= 32 && bytes[i] < 127 && !(bytes[i] == ' ' && bytes[i + 1] == ' ');
    if (plain)
        return std::string(bytes);
    std::string out;
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t n = bytes.size();
    auto add = [&](std::string_view text) {
        for (char c : text) {
            if (out.size() >= max)
                return;
            if (c == ' ' && (out.empty() || out.back() == ' '))
                continue;
            out += c;
        }
    };
    for (size_t i = 0; i < n && out.size() < max;) {
        uint8_t c = s[i];
        if (c < 0x80) {
            add(c < 32 || c == 127 ? std::string_view(" ") : std::string_view(bytes.data() + i, 1));
            ++i;
            continue;
        }
        uint32_t cp;
        int length = utf8_sequence(s + i, n - i, cp);
        if (length > 0) {
            add(nearest_ascii(cp));
            i += static_cast<size_t>(length);
        } else {
            add("?");
            ++i;
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}
