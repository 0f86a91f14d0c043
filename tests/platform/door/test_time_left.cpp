// The caller's time: the warning once from a minute before the end, the end
// for good, the waits that lead to it, and the test-only short minute.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/door/time_left.h"

namespace {

using namespace std::chrono_literals;
using Clock = TimeLeft::Clock;

}  // namespace

TEST(TimeLeft, WarningOnceThenTheEnd)
{
    const auto start = Clock::now();
    struct Case {
        int minutes;
        std::chrono::milliseconds at;
        bool warned;
        TimeDue due;
        int end_ms;
    } cases[] = {
        {-1, 0ms, false, TimeDue::nothing, -1},
        {-1, 100000h, false, TimeDue::nothing, -1},
        {5, 0ms, false, TimeDue::nothing, 300000},
        {5, 239999ms, false, TimeDue::nothing, 60001},
        {5, 240000ms, false, TimeDue::warning, 60000},
        {5, 250000ms, true, TimeDue::nothing, 50000},
        {5, 300000ms, true, TimeDue::end, 0},
        {5, 300000ms, false, TimeDue::end, 0},     // the end comes first
        {1, 0ms, false, TimeDue::warning, 60000},  // less than a minute: at once
        {0, 0ms, false, TimeDue::end, 0},
    };
    for (const Case& c : cases) {
        TimeLeft t = time_left_start(c.minutes, start, 60s);
        t.warned = c.warned;
        EXPECT_EQ(time_left_due(t, start + c.at), c.due) << c.minutes << " " << c.at.count();
        EXPECT_EQ(time_left_end_ms(t, start + c.at), c.end_ms) << c.minutes << " " << c.at.count();
    }
}

TEST(TimeLeft, OnlyAPlausibleTestMinuteShortensTheMinute)
{
#if !defined(VAROK_TEST_HOOKS)
    GTEST_SKIP() << "needs a build with VAROK_TEST_HOOKS";
#endif
    struct Case {
        const char* value;
        std::chrono::milliseconds minute;
    } cases[] = {
        {nullptr, 60s}, {"250", 250ms}, {"0", 60s}, {"-5", 60s}, {"20ms", 60s}, {"", 60s}, {"600000", 60s},
    };
    for (const Case& c : cases) {
        if (c.value)
            setenv("VAROK_TEST_MINUTE_MS", c.value, 1);
        else
            unsetenv("VAROK_TEST_MINUTE_MS");
        EXPECT_EQ(minute_length(), c.minute) << (c.value ? c.value : "unset");
    }
    unsetenv("VAROK_TEST_MINUTE_MS");
}
