// VIEW.PTR: one 8-byte record (offset, length; signed 32-bit little-endian)
// per line of the viewed file. The file is cut at every carriage return,
// which belongs to no line; there is always one line after the last one.
#pragma once

#include <cstdint>
#include <cstdio>

#include "list/list_view.h"

// Reads a file through one block buffer, so that sequential reads cost one
// call to the stream per block and never a seek per line.
struct BlockReader {
    FILE* stream;
    int64_t block_start;   // file offset of data[0]
    int32_t block_length;  // valid bytes in data
    uint8_t data[65536];
};

int16_t build_viewer_index(FILE* viewed);
void read_viewer_line(char* buffer, ListIndex line, int16_t maximum);
int64_t file_size(FILE* stream);
// The number of lines the open index describes, at most the largest index.
ListIndex viewer_line_count(FILE* index_stream);

void open_block_reader(BlockReader& reader, FILE* stream);
// Copies up to count bytes from offset; returns how many were available.
int32_t read_block_bytes(BlockReader& reader, int64_t offset, uint8_t* out, int32_t count);
// The line's bytes as read_viewer_line gives them, through two readers;
// returns how many bytes were read before the terminating NUL.
int32_t read_viewer_line_from(BlockReader& index, BlockReader& viewed, char* buffer, ListIndex line,
                              int16_t maximum);
