#include "platform/time_left.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

TimeLeft time_left_start(int minutes, TimeLeft::Clock::time_point now,
                         std::chrono::milliseconds minute)
{
    TimeLeft t;
    if (minutes < 0)
        return t;
    t.limited = true;
    t.end_at = now + minute * minutes;
    t.warn_at = minutes >= 1 ? t.end_at - minute : now;
    return t;
}

TimeDue time_left_due(const TimeLeft& t, TimeLeft::Clock::time_point now)
{
    if (!t.limited)
        return TimeDue::nothing;
    if (now >= t.end_at)
        return TimeDue::end;
    if (now >= t.warn_at && !t.warned)
        return TimeDue::warning;
    return TimeDue::nothing;
}

int time_left_end_ms(const TimeLeft& t, TimeLeft::Clock::time_point now)
{
    if (!t.limited)
        return -1;
    if (now >= t.end_at)
        return 0;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(t.end_at - now).count();
    return wait > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                  : static_cast<int>(wait);
}

std::chrono::milliseconds minute_length()
{
    constexpr std::chrono::milliseconds MINUTE{60000};
    const char* text = std::getenv("VAROK_TEST_MINUTE_MS");
    if (!text)
        return MINUTE;
    int ms = 0;
    auto [end, ec] = std::from_chars(text, text + std::strlen(text), ms);
    if (ec != std::errc() || *end != '\0' || ms < 1 || ms > 60000)
        return MINUTE;
    return std::chrono::milliseconds(ms);
}
