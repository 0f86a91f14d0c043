#include "platform/door/host_clock.h"

uint32_t clock_ticks(std::chrono::nanoseconds elapsed) { return static_cast<uint32_t>(elapsed / CLOCK_TICK); }

uint32_t time_of_day_units(std::chrono::nanoseconds elapsed)
{
    return static_cast<uint32_t>(elapsed / TIME_OF_DAY_UNIT);
}

void time_of_day_record(std::chrono::nanoseconds elapsed, HostTime* now)
{
    uint32_t units = time_of_day_units(elapsed);
    for (int i = 0; i < 4; ++i)
        now->bytes[i] = static_cast<uint8_t>(units >> (8 * i));
}
