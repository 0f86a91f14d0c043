// The scan of a drive's directories into tree_table, depth-first pre-order,
// each entry with its nesting level.
#pragma once

#include <cstdint>

void build_tree(const char* pattern, int16_t& last_index, int16_t level);
void scan_directory(const char* pattern, int16_t& last_index, int16_t level);
void add_tree_entry(const char* name, int16_t index, int16_t level);
// Returns 0 when the step was applied, 1 when the path would not fit.
int16_t change_scan_path(const char* step);
