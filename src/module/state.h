// The module's records, constants and module-wide state.
//
// Every table is a fixed array addressed by a 16-bit index together with a
// last index (-1 when empty). All of it is defined in state.cpp, where
// reset_module_state puts it back to its load-time values.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int16_t SCREEN_COLUMNS = 80;
constexpr int16_t SCREEN_ROWS = 25;
constexpr int16_t PANE_ROWS = 18;
constexpr int16_t MAX_DIRS = 500;
constexpr int16_t MAX_FILES = 300;
constexpr int16_t KEY_QUEUE_SIZE = 128;
constexpr int16_t ESCAPE_WAIT_TICKS = 5;
constexpr int16_t VIEWER_ROWS = 21;
constexpr int16_t SEARCH_STRING_MAX = 50;
constexpr int16_t LINE_DRAW_MAX = 132;
constexpr int16_t LINE_SEARCH_MAX = 250;
constexpr int16_t PATH_SIZE = 80;

constexpr uint8_t KEY_TAB = 9;
constexpr uint8_t KEY_ENTER = 13;
constexpr uint8_t KEY_BACKSPACE = 8;
constexpr uint8_t KEY_ESC = 27;

struct ScreenCell {
    uint8_t ch;
    uint8_t attr;
};

struct ScreenMirror {
    ScreenCell cells[SCREEN_COLUMNS][SCREEN_ROWS];  // by column, then row
};

struct WindowState {
    int16_t left;
    int16_t top;
    int16_t right;
    int16_t bottom;
    int16_t color;
    int16_t height;
    int16_t width;
    int16_t cursor_col;
    int16_t cursor_row;
    int16_t screen_col;
    int16_t screen_row;
};

struct SavedWindow {
    WindowState state;
    int16_t area_left;
    int16_t area_top;
    int16_t area_right;
    int16_t area_bottom;
    uint8_t* cells;  // character then attribute per cell, row by row; or null
};

struct KeyQueue {
    uint8_t keys[KEY_QUEUE_SIZE];
    int16_t read_index;
    int16_t write_index;
};

struct TreeEntry {
    char name[13];
    int16_t level;
};

struct FileEntry {
    char name[13];
    int32_t size;
};

struct TagStore {
    uint8_t* bits;
    int32_t byte_count;
};

constexpr int32_t VIEWER_RECORD_SIZE = 8;
constexpr int32_t VIEWER_READ_BLOCK = 1 << 16;
// VIEW.PTR is written 512 KiB at a time. The record block has room for
// one 64-byte stretch's records past that, which the build writes before
// it looks whether the block is full.
constexpr int32_t INDEX_RECORDS_PER_WRITE = 65536;
constexpr int32_t INDEX_RECORDS_SLACK = 64;
// The index build and the search read the viewed file in blocks of this
// size. The search keeps the last SEARCH_KEEP bytes of one block in front
// of the next: a line's search window and a string that runs on into the
// next block are then in one piece. SEARCH_SLACK lets the vector compares
// read whole chunks past the data.
constexpr int32_t VIEWER_SCAN_BLOCK = 1 << 18;
constexpr int32_t SEARCH_KEEP = 512;
constexpr int32_t SEARCH_SLACK = 64;

// Reads a file through one block buffer, so that sequential reads cost one
// call to the stream per block and never a seek per line.
struct BlockReader {
    FILE* stream;          // null while no file is attached
    int64_t block_start;   // file offset of data[0]
    int32_t block_length;  // valid bytes in data
    int error;             // errno of a failed read since the last clear; 0: none
    uint8_t data[VIEWER_READ_BLOCK];
};

// The index build's records, written to VIEW.PTR many at a time.
struct IndexWriter {
    FILE* out;
    bool failed;  // a write fell short; nothing more is written
    int32_t count;
    uint8_t records[(INDEX_RECORDS_PER_WRITE + INDEX_RECORDS_SLACK) * VIEWER_RECORD_SIZE];
};

// Copies an 8.3 name (at most 12 characters) into a 13-byte name field.
void copy_name(char* field, const char* name);

// Drive list and drive choice.
extern int16_t current_drive;
extern char drive_list[25];

// Screen mirror and the current window.
extern ScreenMirror screen_mirror;
extern WindowState current_window;

// Key queue and the idle refresh's guard.
extern KeyQueue key_queue;
extern uint8_t idle_refresh_busy;

// List navigator flags serving the file pane.
extern uint8_t file_pane_active;
extern uint8_t file_pane_at_top;

// Tree table and the scan's path.
extern TreeEntry tree_table[MAX_DIRS];
extern int16_t last_tree_index;
extern char scan_path[84];
extern int16_t selected_tree_index;

// File table of the directory listed last.
extern FileEntry file_table[MAX_FILES];
extern int16_t last_file_index;
extern uint8_t file_pane_stale;

// Tags.
extern TagStore tag_store;

// Viewer line index: the build's record writer.
extern IndexWriter index_writer;

// Pager: the two streams it keeps open, and the readers every line it draws
// or searches is fetched through.
extern char search_string[PATH_SIZE];
extern FILE* viewer_index_file;
extern FILE* viewed_file;
extern BlockReader viewer_index_reader;
extern BlockReader viewed_reader;
// The blocks of the viewed file that the index build and the search read;
// the search keeps SEARCH_KEEP bytes in front of each.
extern uint8_t viewer_scan_block[SEARCH_KEEP + VIEWER_SCAN_BLOCK + SEARCH_SLACK];
