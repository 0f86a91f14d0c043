// Download of the tagged files, one by one or packed into TAGLIST.ZIP.
#pragma once

#include <cstdio>

void download_tagged();
void download_tagged_archive();
void write_tag_list(FILE* list);
