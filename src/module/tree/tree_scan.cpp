// The scan of the current drive's directories into tree_table.
//
// One module-wide path, scan_path, grows and shrinks with the recursion.
// Entries are stored in pre-order with their nesting level; the parent of an
// entry is the nearest entry before it with a smaller level. A directory
// whose listing pattern would not fit the 80-byte path buffers is left out
// together with its subtree, so every path built later from the table fits.
#include "tree/tree_scan.h"

#include <cstring>

#include "platform.h"
#include "screen/prompt.h"
#include "state.h"

namespace {

constexpr const char* LIST_PATTERN = "\\*.*";

bool ends_with_backslash(const char* path)
{
    size_t n = std::strlen(path);
    return n > 0 && path[n - 1] == '\\';
}

// Whether scan_path extended by name, and then by the listing pattern, still
// fits a PATH_SIZE buffer.
bool fits_below_scan_path(const char* name)
{
    size_t length = std::strlen(scan_path) + (ends_with_backslash(scan_path) ? 0 : 1) + std::strlen(name) +
                    std::strlen(LIST_PATTERN);
    return length < static_cast<size_t>(PATH_SIZE);
}

}  // namespace

void add_tree_entry(const char* name, int16_t index, int16_t level)
{
    if (index < 0 || index >= MAX_DIRS)
        return;
    copy_name(tree_table[index].name, name);
    tree_table[index].level = level;
}

int16_t change_scan_path(const char* step)
{
    if (std::strcmp(step, "..") == 0) {
        char* last = std::strrchr(scan_path, '\\');
        if (last == nullptr || last == scan_path)
            std::strcpy(scan_path, "\\");
        else
            *last = '\0';
        return 0;
    }
    if (step[0] == '\\') {
        if (std::strlen(step) + 2 >= sizeof scan_path)
            return 1;
        scan_path[0] = static_cast<char>('A' + current_drive);
        scan_path[1] = ':';
        std::strcpy(scan_path + 2, step);
        return 0;
    }
    size_t length = std::strlen(scan_path) + 1 + std::strlen(step);
    if (length >= sizeof scan_path)
        return 1;
    if (!ends_with_backslash(scan_path))
        std::strcat(scan_path, "\\");
    std::strcat(scan_path, step);
    return 0;
}

void build_tree(const char* pattern, int16_t& last_index, int16_t level)
{
    last_index = 0;
    change_scan_path("\\");
    char root[] = "C:\\";
    root[0] = static_cast<char>('A' + current_drive);
    add_tree_entry(root, 0, 0);
    show_message("Building directory tree, please wait. . .");
    scan_directory(pattern, last_index, level);
}

void scan_directory(const char* pattern, int16_t& last_index, int16_t level)
{
    char search[PATH_SIZE];
    size_t length = std::strlen(scan_path) + 1 + std::strlen(pattern);
    if (length >= sizeof search)
        return;
    std::strcpy(search, scan_path);
    if (!ends_with_backslash(search))
        std::strcat(search, "\\");
    std::strcat(search, pattern);

    DosFind find{};
    for (int16_t found = dos_find_first(search, DOS_ATTR_DIRECTORY, &find); found == 0;
         found = dos_find_next(&find)) {
        if (std::strcmp(find.name, ".") == 0 || std::strcmp(find.name, "..") == 0)
            continue;
        if (find.attrib != DOS_ATTR_DIRECTORY)
            continue;
        if (last_index >= MAX_DIRS - 1 || !fits_below_scan_path(find.name))
            continue;
        last_index++;
        add_tree_entry(find.name, last_index, level);
        change_scan_path(find.name);
        scan_directory("*.*", last_index, static_cast<int16_t>(level + 1));
        change_scan_path("..");
    }
    dos_find_close(&find);
}
