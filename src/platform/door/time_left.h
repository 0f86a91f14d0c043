// The caller's time in the door: a warning a minute before the end, then
// the end.
//
// The limit is fixed when the session starts, from --time-left or the drop
// file; -1 minutes is no limit. Times come from the monotonic clock. The
// warning is due once, from one minute before the end (at once when less is
// left); the end is due from then on, for good.
#pragma once

#include <chrono>

struct TimeLeft {
    using Clock = std::chrono::steady_clock;
    bool limited = false;
    Clock::time_point warn_at;
    Clock::time_point end_at;
    bool warned = false;  // set by whoever showed the warning
};

enum class TimeDue { nothing, warning, end };

// The limit for minutes (-1: none) counted from now.
TimeLeft time_left_start(int minutes, TimeLeft::Clock::time_point now, std::chrono::milliseconds minute);

// What is due now: the end once it has come, else the warning while it has
// not been shown.
TimeDue time_left_due(const TimeLeft& t, TimeLeft::Clock::time_point now);

// Milliseconds until the end (rounded up, so a wait of that long finds it
// due), 0 once it has come, -1 without a limit.
int time_left_end_ms(const TimeLeft& t, TimeLeft::Clock::time_point now);

// The length of a minute: 60 s, or VAROK_TEST_MINUTE_MS milliseconds in a
// test build (VAROK_TEST_HOOKS), for tests, which cannot wait minutes for a
// warning.
std::chrono::milliseconds minute_length();
