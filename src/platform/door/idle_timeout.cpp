#include "platform/door/idle_timeout.h"

IdleTimeout idle_timeout_start(int minutes, std::chrono::milliseconds minute)
{
    IdleTimeout t;
    if (minutes <= 0)
        return t;
    t.limited = true;
    t.length = minute * minutes;
    t.warn_before = minute;
    return t;
}

TimeDue idle_due(const IdleTimeout& t, IdleTimeout::Clock::time_point active,
                 IdleTimeout::Clock::time_point now)
{
    if (!t.limited)
        return TimeDue::nothing;
    if (now >= active + t.length)
        return TimeDue::end;
    if (now >= active + t.length - t.warn_before && t.warned_for != active)
        return TimeDue::warning;
    return TimeDue::nothing;
}
