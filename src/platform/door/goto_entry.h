// The key G in the pager over one of the host's files lists: it leaves the
// pager and puts the caller on the file of the highlighted line, its
// folder highlighted in the tree and the file in the file pane, as if he
// had typed the keys that lead there.
//
// The model: the host knows what the pager shows (it drew it: the
// highlighted row of the pager's window and the rows above it), the list
// behind it (its own file, opened again and read line by line until those
// rows are found in it), and the order of the tree and of the file pane
// (the browser builds both from the host's DOS searches, which are
// repeated here with the browser's own patterns and rules). From these it
// writes a script of the browser's own keys: ESC out of the pager, ESC out
// of the file pane, home and down moves in the tree, TAB, down moves in the
// file pane. Each ESC stands alone: the next key waits until the browser's
// escape check is over. While the script runs the caller's keys stay where
// they are, unread, and act after it.
//
// Any line of an entry leads to it: its first line (path, size, date,
// real name), the lines of a long name or description under it, and the
// lines of a path too long for the first line above it. Any other line (a
// header, the totals, a blank) leads nowhere and row 25 says so; so does a
// file the panes cannot reach, with the reason. Row 25 names the key while
// a list is open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The 8.3 path of the entry that line at of lines belongs to, or nothing
// when that line is part of no entry.
std::optional<std::string> entry_path_of(const std::vector<std::string>& lines, size_t at);

// Where a file stands in the panes: the index of its folder in the tree
// and its own index in the file pane; or why it cannot be reached (text).
struct PanePlace {
    int tree = -1;
    int file = -1;
    std::string why;
};
PanePlace pane_place_of(const std::string& path);

// The browser's keys from the tree's first row to place (home, then page
// and step moves, TAB, page and step moves in the file pane); rows is the
// panes' height.
std::string keys_to_place(const PanePlace& place, int rows);

// What G holds in a session (session_state.h has one): the list the
// pager shows, or empty, and the keys to hand the browser.
struct GotoEntryState {
    std::string viewing;
    std::string script;
    size_t next = 0;
};

// The browser opened path for viewing, or closed it.
void goto_entry_viewing(const char* path);
void goto_entry_viewing_ended();

// What row 25 shows while nothing else is said: the key's hint while a
// list is open, or blank.
std::string goto_entry_hint();

// Called by the host's key read. goto_entry_running: a script is under
// way, and goto_entry_next gives the key the browser's poll gets now (0
// during an escape check, which it waits out). goto_entry_take: a key the
// caller typed; G over an open list starts a script and gives its first
// key (0 when the line leads nowhere); any other key comes back as it is.
bool goto_entry_running();
int16_t goto_entry_next();
int16_t goto_entry_take(int16_t key);
