#include "platform/test_override.h"

#if defined(VAROK_TEST_HOOKS)

#include <charconv>
#include <cstdlib>
#include <cstring>

std::chrono::milliseconds test_duration(TestDuration which, std::chrono::milliseconds normal)
{
    const char* text =
        std::getenv(which == TestDuration::minute ? "VAROK_TEST_MINUTE_MS" : "VAROK_TEST_STALL_MS");
    if (text == nullptr)
        return normal;
    long long ms = 0;
    auto [end, ec] = std::from_chars(text, text + std::strlen(text), ms);
    if (ec != std::errc() || *end != '\0' || ms < 1 || ms > normal.count())
        return normal;
    return std::chrono::milliseconds(ms);
}

#else

// The names of the variables are not even in the binary.
std::chrono::milliseconds test_duration(TestDuration, std::chrono::milliseconds normal) { return normal; }

#endif
