// The sorted listing of one directory, the path of a tree entry, and the
// lazy refresh that keeps the file pane with the tree's highlight.
#pragma once

#include <cstdint>

// Appends the entry's path below the root ("\TOOLS\BIN") to buffer, which
// holds PATH_SIZE bytes. Returns 0, or 1 when the path would not fit (the
// buffer is then left as it was).
int16_t build_tree_path(char* buffer, int16_t index);
// Writes the full DOS path of file name in tree entry index ("C:\DOCS\A.TXT")
// into path, which holds PATH_SIZE bytes. Returns 0, or 1 when it would not fit.
int16_t build_file_path(char* path, int16_t index, const char* name);
void insert_file(const char* name, int32_t size);
void read_directory(int16_t index, uint8_t show_header);
void refresh_file_pane();
