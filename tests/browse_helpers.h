// Helpers for tests that drive the whole browser through the key script.
//
// The module runs to its exit inside one module_entry call, so a test sees
// the caller's screen at an earlier moment by replaying the call log
// (replay.h) up to the moment the module took the nth scripted key. Keys
// the module queued itself never reach the log; only scripted keys count. Rows and columns are the screen's, 1-based; pane rows count from
// the pane's first row (screen row 4).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/test_host.h"
#include "replay.h"

constexpr int PANE_TOP = 4;
constexpr int PANE_WIDTH = 38;
constexpr int TREE_PANE_LEFT = 2;
constexpr int FILE_PANE_LEFT = 41;
constexpr int FILE_MARKER_COL = FILE_PANE_LEFT + 2;
constexpr int ATTR_ROW = 0x1E;        // 14 on 1
constexpr int ATTR_HIGHLIGHT = 0x5F;  // 15 on 5

constexpr const char* HELP_TREE_TEXT = "[T]ag     [U]ntag   [D]nload [Z]ip    [S]elect drive   [C]lear tags";
constexpr const char* HELP_FILES_TEXT =
    "[T]ag     [U]ntag   [D]nload [Z]ip    [S]elect drive   [C]lear tags [V]iew";
constexpr const char* HELP_NAVIGATION_TEXT =
    "[8]UpArr  [2]DnArr  [9]PgUp  [3]PgDn  [7]Home  [1]End  [TAB]Window  [ESC]Exit";

// The number the next key added to the script will have (before the run).
inline int next_key_number(const TestHost& host) { return host.keys_left() + 1; }

// Where in the log the module took the nth scripted key; the log's size
// when it never did.
inline size_t log_position_of_key(const TestHost& host, int n)
{
    int given = 0;
    for (size_t i = 0; i < host.log.size(); ++i)
        if (host.log[i].fn == HostFn::read_key && host.log[i].a != 0 && ++given == n)
            return i;
    return host.log.size();
}

// The calls of the given kinds from the nth scripted key (inclusive) up to
// the mth (exclusive; 0 for the end of the log).
inline std::vector<HostCall> calls_between_keys(const TestHost& host, int n, int m,
                                                std::initializer_list<HostFn> fns)
{
    size_t from = log_position_of_key(host, n);
    size_t to = m == 0 ? host.log.size() : log_position_of_key(host, m);
    std::vector<HostCall> part(host.log.begin() + static_cast<std::ptrdiff_t>(from),
                               host.log.begin() + static_cast<std::ptrdiff_t>(to));
    return only(part, fns);
}

// The caller's screen when the module took the nth scripted key.
inline std::unique_ptr<Oracle> screen_at_key(const TestHost& host, int n)
{
    auto o = std::make_unique<Oracle>(host.oracle.charset());
    replay_terminal(host.log, log_position_of_key(host, n), *o);
    return o;
}

// Pane row r (1-18) as its 38 CP437 characters.
inline std::string pane_row(Oracle& o, int left, int r)
{
    return o.row_cp437(PANE_TOP + r - 1).substr(static_cast<size_t>(left - 1), PANE_WIDTH);
}
inline std::string file_row(Oracle& o, int r) { return pane_row(o, FILE_PANE_LEFT, r); }
inline std::string tree_row(Oracle& o, int r) { return pane_row(o, TREE_PANE_LEFT, r); }

// Text padded with spaces to the pane's width, as a whole row reads.
inline std::string padded(std::string text)
{
    text.resize(PANE_WIDTH, ' ');
    return text;
}

// The pane rows drawn in the highlight colours, e.g. "4", or "" for none.
inline std::string highlighted_rows(Oracle& o, int left)
{
    std::string rows;
    for (int r = 1; r <= PANE_ROWS; ++r) {
        if (o.cell_attr(left, PANE_TOP + r - 1) == ATTR_HIGHLIGHT)
            rows += (rows.empty() ? "" : " ") + std::to_string(r);
    }
    return rows;
}

// The tag markers of the file pane's first count rows, e.g. "**  *".
inline std::string markers(Oracle& o, int count)
{
    std::string out;
    for (int r = 1; r <= count; ++r)
        out += static_cast<char>(o.cell_char(FILE_MARKER_COL, PANE_TOP + r - 1));
    return out;
}

// The status row's text without its trailing blanks.
inline std::string status_text(Oracle& o, int row)
{
    std::string text = o.row_cp437(row);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// A lone ESC: leaves the file pane, or the module from the tree pane.
inline TestHost& lone_escape(TestHost& host) { return host.key(KEY_ESC).pause(PAUSE_AFTER_ESCAPE_MS); }

// Runs the module over the script and checks that it used every key and
// left the caller's terminal equal to its mirror.
inline void run_module(TestHost& host)
{
    EXPECT_EQ(module_entry(0, 0, 0), 0);
    EXPECT_TRUE(host.script_done()) << host.keys_left() << " keys left";
    EXPECT_EQ(host.screen_diff(), "");
}

// Keeps the content of TAGLIST.TXT in the work directory at every download.
inline void record_tag_lists(TestHost& host, std::vector<std::string>& lists)
{
    host.on_menu = [&host, &lists](int16_t function, const char*) -> int16_t {
        if (function == MENU_DOWNLOAD)
            lists.push_back(host.fs.content(host.work_path + "TAGLIST.TXT"));
        return 0;
    };
}
