// Numbers as the files list and the archive listing write them for
// people: 1234567 as "1,234,567", and a count with its noun, "1 file" or
// "1,234 files". (The downloads' messages have their own count_of, without
// the commas.)
#pragma once

#include <cstdint>
#include <string>

inline std::string grouped(uint64_t n)
{
    std::string digits = std::to_string(n);
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

inline std::string grouped_count(uint64_t n, const char* noun)
{
    return grouped(n) + " " + noun + (n == 1 ? "" : "s");
}
