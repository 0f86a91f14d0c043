#include "platform/door/time_left.h"
#include "platform/test_override.h"

#include <limits>

TimeLeft time_left_start(int minutes, TimeLeft::Clock::time_point now, std::chrono::milliseconds minute)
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
    return wait > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(wait);
}

std::chrono::milliseconds minute_length()
{
    return test_duration(TestDuration::minute, std::chrono::milliseconds{60000});
}
