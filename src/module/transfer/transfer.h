// Download of the tagged files, one by one or packed into TAGLIST.ZIP.
#pragma once

#include <cstdint>
#include <cstdio>

void download_tagged();
void download_tagged_archive();
// Writes the full path of every tagged file, one a line, in tree order and
// name order; returns how many tagged files were left out because their
// paths do not fit.
int32_t write_tag_list(FILE* list);
