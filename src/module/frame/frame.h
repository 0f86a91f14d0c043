// Start-up, the main screen and the tree pane's command loop.
#pragma once

#include <cstdint>

int16_t module_main(int16_t word1, int16_t word2, int16_t word3);
int16_t start_module();
void draw_main_screen();
void center_title(char* buffer, int16_t width);
