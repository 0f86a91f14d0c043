// The host's two clocks, counted from the moment the host started.
//
// HostClock counts ticks of 55 ms, the PC timer's rate, so the browser's
// lone-ESC check waits four to five ticks. HostTimeOfDay counts units of
// 250 ms, so the file pane refreshes half a second or so into a pause. Both
// come from the monotonic clock: setting the wall clock never makes time run
// backwards for the browser.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform.h"

constexpr std::chrono::milliseconds CLOCK_TICK{55};
constexpr std::chrono::milliseconds TIME_OF_DAY_UNIT{250};

// The HostClock value after elapsed time.
uint32_t clock_ticks(std::chrono::nanoseconds elapsed);

// The HostTimeOfDay value after elapsed time, in units of 250 ms.
uint32_t time_of_day_units(std::chrono::nanoseconds elapsed);

// The HostTimeOfDay record after elapsed time: units of 250 ms as a signed
// 32-bit number, low byte first.
void time_of_day_record(std::chrono::nanoseconds elapsed, HostTime* now);
