// A caller who presses no key: a warning a minute before the end, then the
// end, so that one who walked away does not hold the node for the rest of
// his time.
//
// The length is fixed when the session starts, from --idle (0: none). It
// counts from the caller's last input, or from the end of the last thing
// the host did for him that took no keys (a transfer), whichever came
// later: a slow download is no idleness. The warning is due once per quiet
// stretch, from one minute before the end (at once when the length is a
// minute or less); any input starts a new stretch.
#pragma once

#include <chrono>

#include "platform/door/time_left.h"

struct IdleTimeout {
    using Clock = std::chrono::steady_clock;
    bool limited = false;
    std::chrono::milliseconds length{};
    std::chrono::milliseconds warn_before{};
    // The start of the quiet stretch whose warning was shown.
    Clock::time_point warned_for = Clock::time_point::min();
};

// The timeout for minutes (0: none), with minute as the length of one.
IdleTimeout idle_timeout_start(int minutes, std::chrono::milliseconds minute);

// What is due now for a caller quiet since active: the end once it has
// come, else the warning while it has not been shown for this stretch.
TimeDue idle_due(const IdleTimeout& t, IdleTimeout::Clock::time_point active,
                 IdleTimeout::Clock::time_point now);
