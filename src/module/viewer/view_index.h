// VIEW.PTR: one 8-byte record (offset, length) per line of the viewed file.
#pragma once

#include <cstdint>
#include <cstdio>

int16_t build_viewer_index(FILE* viewed);
void read_viewer_line(char* buffer, int32_t line, int16_t maximum);
int32_t file_size(FILE* stream);
