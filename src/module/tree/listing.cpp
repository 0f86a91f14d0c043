// The directory listing: file_table holds the files of the directory listed
// last, sorted by name, at most MAX_FILES of them. Nothing is cached; a file
// is addressed by its position in the sorted table, which is what a tag
// records. The file pane follows the tree's highlight lazily: drawing a tree
// row marks it stale, and refresh_file_pane lists and paints it at a pause.
#include "tree/listing.h"

#include <cstring>

#include "list/list_view.h"
#include "platform.h"
#include "screen/window.h"
#include "state.h"
#include "tree/file_pane.h"

namespace {

constexpr uint8_t BORDER_HORIZONTAL = 0xCD;

bool append(char* buffer, const char* text)
{
    if (std::strlen(buffer) + std::strlen(text) >= static_cast<size_t>(PATH_SIZE))
        return false;
    std::strcat(buffer, text);
    return true;
}

// Half of n, rounded down also when n is negative (C++ division rounds
// towards zero).
int16_t half_rounded_down(int16_t n) { return static_cast<int16_t>(n >= 0 ? n / 2 : (n - 1) / 2); }

// Writes the search pattern, centred, over the frame's top border. The
// longest pattern, 79 characters, starts in window column -1: its first
// character falls off the screen's left edge and its last lands in column 78,
// before the frame's top-right corner.
void draw_listing_header(const char* search)
{
    set_color(15, 1);
    set_window(2, 3, 79, 21);
    for (int16_t i = 0; i < 76; ++i)
        put_char(BORDER_HORIZONTAL);
    goto_xy(half_rounded_down(static_cast<int16_t>(78 - static_cast<int16_t>(std::strlen(search)))), 1);
    put_string(search);
}

}  // namespace

int16_t build_tree_path(char* buffer, int16_t index)
{
    size_t original = std::strlen(buffer);
    int16_t level = tree_table[index].level;
    if (level != 0) {
        int16_t parent = static_cast<int16_t>(index - 1);
        while (parent > 0 && tree_table[parent].level >= level)
            parent--;
        if (build_tree_path(buffer, parent) != 0)
            return 1;
    }
    if (!append(buffer, "\\") || !append(buffer, tree_table[index].name)) {
        buffer[original] = '\0';
        return 1;
    }
    return 0;
}

int16_t build_file_path(char* path, int16_t index, const char* name)
{
    std::strcpy(path, "C:");
    path[0] = static_cast<char>('A' + current_drive);
    if (index != 0 && build_tree_path(path, index) != 0)
        return 1;
    if (!append(path, "\\") || !append(path, name))
        return 1;
    return 0;
}

void insert_file(const char* name, int32_t size)
{
    if (last_file_index >= MAX_FILES - 1)
        return;
    last_file_index++;
    int16_t i = last_file_index;
    while (i > 0 && std::strcmp(file_table[i - 1].name, name) > 0) {
        file_table[i] = file_table[i - 1];
        i--;
    }
    copy_name(file_table[i].name, name);
    file_table[i].size = size;
}

void read_directory(int16_t index, uint8_t show_header)
{
    last_file_index = -1;
    char search[PATH_SIZE] = "C:";
    search[0] = static_cast<char>('A' + current_drive);
    if (index != 0 && build_tree_path(search, index) != 0)
        return;
    if (!append(search, "\\*.*"))
        return;
    if (show_header == 1)
        draw_listing_header(search);
    DosFind find{};
    for (int16_t found = dos_find_first(search, 0, &find); found == 0; found = dos_find_next(&find)) {
        if (find.attrib != DOS_ATTR_DIRECTORY)
            insert_file(find.name, find.size);
    }
    dos_find_close(&find);
}

void refresh_file_pane()
{
    // Before start-up has built the tree and allocated the tags there is
    // nothing to list; the start-up failure prompt waits in that state.
    if (file_pane_stale == 0 || tag_store.bits == nullptr)
        return;
    SavedWindow saved;
    save_window(saved, 1, 1, 1, 1);
    read_directory(selected_tree_index, 1);
    repaint_file_pane();
    restore_window(saved);
    file_pane_stale = 0;
    file_pane_at_top = 1;
}
