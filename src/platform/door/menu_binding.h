// The host's two menu functions: 32 sends files to the caller, 7 runs a
// program (or packs the tagged files itself).
#pragma once

#include <cstdint>

// Runs menu function 32 or 7 with the module's parameter string, to its end.
// Returns 0 when the work was done, 1 otherwise; problems are told to the
// caller on the screen.
int16_t host_menu_function(int16_t function, const char* parameter);
