// Frames, the divider, status-row messages and one-key prompts. Each leaves
// the current window, colour and cursor as it found them.
#pragma once

#include <cstdint>

void draw_frame(int16_t left, int16_t top, int16_t right, int16_t bottom, const char* title);
void draw_divider(int16_t col, int16_t top, int16_t bottom, uint8_t top_char, uint8_t bottom_char);
void show_message(const char* text);
uint8_t prompt_key(const char* text);
