// The clocks' units: HostClock ticks of 55 ms, HostTimeOfDay units of 250 ms.
#include <gtest/gtest.h>

#include "platform/door/host_clock.h"

namespace {

using std::chrono::milliseconds;

int32_t as_number(const HostTime& t)
{
    return static_cast<int32_t>(t.bytes[0] | t.bytes[1] << 8 | t.bytes[2] << 16 |
                                static_cast<uint32_t>(t.bytes[3]) << 24);
}

TEST(HostClock, TicksOf55Milliseconds)
{
    EXPECT_EQ(clock_ticks(milliseconds(0)), 0u);
    EXPECT_EQ(clock_ticks(milliseconds(54)), 0u);
    EXPECT_EQ(clock_ticks(milliseconds(55)), 1u);
    EXPECT_EQ(clock_ticks(milliseconds(1000)), 18u);
    EXPECT_EQ(clock_ticks(std::chrono::hours(24)), 1570909u);
}

TEST(HostClock, TimeOfDayIn250MillisecondUnitsLowByteFirst)
{
    HostTime t{};
    time_of_day_record(milliseconds(249), &t);
    EXPECT_EQ(as_number(t), 0);
    time_of_day_record(milliseconds(500), &t);
    EXPECT_EQ(as_number(t), 2);
    time_of_day_record(milliseconds(250LL * 0x01020304), &t);
    EXPECT_EQ(t.bytes[0], 0x04);
    EXPECT_EQ(t.bytes[1], 0x03);
    EXPECT_EQ(t.bytes[2], 0x02);
    EXPECT_EQ(t.bytes[3], 0x01);
}

}  // namespace
