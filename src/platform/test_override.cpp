#include "platform/test_override.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

std::chrono::milliseconds test_duration(const char* name, std::chrono::milliseconds normal)
{
    const char* text = std::getenv(name);
    if (text == nullptr)
        return normal;
    long long ms = 0;
    auto [end, ec] = std::from_chars(text, text + std::strlen(text), ms);
    if (ec != std::errc() || *end != '\0' || ms < 1 || ms > normal.count())
        return normal;
    return std::chrono::milliseconds(ms);
}
