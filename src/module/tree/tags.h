// The tag store: one bit per (tree index, file position) slot.
#pragma once

#include <cstdint>

int16_t allocate_tags();
void release_tags();
void clear_all_tags();
uint8_t tag_mark(int16_t directory, int16_t file);
void set_tag(int16_t directory, int16_t file);
void clear_tag(int16_t directory, int16_t file);
void tag_directory();
void untag_directory();
