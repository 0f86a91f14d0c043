// The pager: a text window over the viewed file, with search.
#pragma once

#include <cstdint>
#include <cstdio>

#include "list/list_view.h"

void view_selected_file(const char* name);
void run_viewer(FILE* index_stream, FILE* viewed_stream, const char* title, const char* name);
void paint_viewer_page(ListIndex& current, ListIndex& last, int16_t rows);
int16_t draw_viewer_line(ListIndex line);
ListIndex find_in_file(ListIndex start, ListIndex last, uint8_t& result_key);
uint8_t edit_line(char* buffer, int16_t maximum);
