// The idle timeout: a warning once per quiet stretch from a minute before
// the end, the end, and none at all for 0 minutes.
#include "platform/door/idle_timeout.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = IdleTimeout::Clock;

}  // namespace

TEST(IdleTimeout, WarningOncePerQuietStretchThenTheEnd)
{
    const auto active = Clock::now();
    const auto later = active + 200s;  // a key pressed after the warning
    struct Case {
        int minutes;
        Clock::time_point warned_for;
        Clock::time_point active;
        std::chrono::milliseconds at;  // from the first activity
        TimeDue due;
    } cases[] = {
        {0, Clock::time_point::min(), active, 100000h, TimeDue::nothing},
        {5, Clock::time_point::min(), active, 239999ms, TimeDue::nothing},
        {5, Clock::time_point::min(), active, 240000ms, TimeDue::warning},
        {5, active, active, 250000ms, TimeDue::nothing},  // shown already
        {5, active, active, 300000ms, TimeDue::end},
        {5, active, later, 300000ms, TimeDue::nothing},  // a new stretch
        {5, active, later, 440000ms, TimeDue::warning},  // with its own warning
        {1, Clock::time_point::min(), active, 0ms, TimeDue::warning},
    };
    for (const Case& c : cases) {
        IdleTimeout t = idle_timeout_start(c.minutes, 60s);
        t.warned_for = c.warned_for;
        EXPECT_EQ(idle_due(t, c.active, active + c.at), c.due) << c.minutes << " " << c.at.count();
    }
}
