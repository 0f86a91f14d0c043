// Definitions of the module-wide state, and the one reset that a fresh load
// of the module would give.
#include <cstring>

#include "platform.h"
#include "state.h"

int16_t current_drive;
char drive_list[25];
ScreenMirror screen_mirror;
WindowState current_window;
KeyQueue key_queue;
uint8_t idle_refresh_busy;
uint8_t file_pane_active;
uint8_t file_pane_at_top;
TreeEntry tree_table[MAX_DIRS];
int16_t last_tree_index;
char scan_path[84];
int16_t selected_tree_index;
FileEntry file_table[MAX_FILES];
int16_t last_file_index = -1;
uint8_t file_pane_stale = 1;
TagStore tag_store;
IndexWriter index_writer;
char search_string[PATH_SIZE];
FILE* viewer_index_file;
FILE* viewed_file;
BlockReader viewer_index_reader;
BlockReader viewed_reader;
uint8_t viewer_scan_block[SEARCH_KEEP + VIEWER_SCAN_BLOCK + SEARCH_SLACK];

void copy_name(char* field, const char* name)
{
    size_t n = 0;
    while (n < 12 && name[n] != '\0') {
        field[n] = name[n];
        n++;
    }
    field[n] = '\0';
}

void reset_module_state()
{
    current_drive = 0;
    std::memset(drive_list, 0, sizeof drive_list);
    std::memset(&screen_mirror, 0, sizeof screen_mirror);
    std::memset(&current_window, 0, sizeof current_window);
    std::memset(&key_queue, 0, sizeof key_queue);
    idle_refresh_busy = 0;
    file_pane_active = 0;
    file_pane_at_top = 0;
    std::memset(tree_table, 0, sizeof tree_table);
    last_tree_index = 0;
    std::memset(scan_path, 0, sizeof scan_path);
    selected_tree_index = 0;
    std::memset(file_table, 0, sizeof file_table);
    last_file_index = -1;
    file_pane_stale = 1;
    tag_store = TagStore{};
    std::memset(&index_writer, 0, sizeof index_writer);
    std::memset(search_string, 0, sizeof search_string);
    viewer_index_file = nullptr;
    viewed_file = nullptr;
    std::memset(&viewer_index_reader, 0, sizeof viewer_index_reader);
    std::memset(&viewed_reader, 0, sizeof viewed_reader);
    std::memset(viewer_scan_block, 0, sizeof viewer_scan_block);
}
