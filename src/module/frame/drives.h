// The drives found at start-up and the S command that switches between them.
#pragma once

#include <cstdint>

void scan_drives();
int16_t is_drive_available(char letter);
void select_drive();
