// The pager: rows 2-24 while it runs, a title bar, the 21-row text window
// and the key-help row. Lines are fetched one at a time through VIEW.PTR and
// never held beyond the one drawn or searched.
#include "viewer/pager.h"

#include <cstdio>
#include <cstring>

#include "platform.h"
#include "screen/keys.h"
#include "screen/prompt.h"
#include "screen/status_lines.h"
#include "screen/window.h"
#include "state.h"
#include "tree/listing.h"
#include "viewer/view_index.h"

namespace {

constexpr int16_t LAST_DRAWN_COLUMN = 78;

void upper_case(char* text)
{
    for (; *text != '\0'; ++text) {
        if (*text >= 'a' && *text <= 'z')
            *text = static_cast<char>(*text - 32);
    }
}

// Tells the caller why the search could not go on.
void say_read_error(int error)
{
    char message[PATH_SIZE];
    std::snprintf(message, sizeof message, "Cannot read the file: %s, press any key.", std::strerror(error));
    prompt_key(message);
}

// The first line among first..last whose first LINE_SEARCH_MAX bytes, up to
// any NUL, hold search_string, letters in either case; -1 when none does
// or a read failed (viewer_read_error tells which).
ListIndex search_range(ListIndex first, ListIndex last)
{
    int64_t from = 0;
    int64_t to = 0;
    int32_t length = 0;
    if (!read_viewer_record(first, from, length) || !read_viewer_record(last, to, length))
        return -1;
    to += length < 0 ? 0 : length;
    auto needle = reinterpret_cast<const uint8_t*>(search_string);
    int32_t n = static_cast<int32_t>(strnlen(search_string, SEARCH_STRING_MAX));
    // Every line holds the empty string; none holds a carriage return.
    if (n == 0)
        return first;
    if (std::memchr(needle, '\r', static_cast<size_t>(n)) != nullptr)
        return -1;
    int64_t at = find_in_windows(from, to, needle, n, LINE_SEARCH_MAX);
    return at < 0 ? -1 : viewer_line_at(at, first, last);
}

// Searches lines start..last and, after the restart question, 0..start-1.
// Returns the line of the hit, or -1 with the result key set to 27.
ListIndex search_lines(ListIndex start, ListIndex last, uint8_t& result_key)
{
    // An error of an earlier fetch says nothing about this search.
    clear_viewer_read_error();
    if (start <= last) {
        ListIndex hit = search_range(start, last);
        bool restarted = false;
        if (hit < 0 && viewer_read_error() == 0 && start != 0) {
            uint8_t answer = prompt_key("String not found, restart at top (Y/N)");
            restarted = upper_key(answer) == 'Y';
            if (restarted)
                hit = search_range(0, start - 1);
        }
        // A stream that fails (a read error, or the host ending the
        // session) has nothing more to search, and the caller is told why.
        if (int error = viewer_read_error(); error != 0) {
            say_read_error(error);
            result_key = KEY_ESC;
            return -1;
        }
        if (hit >= 0)
            return hit;
        // A restarted search that comes back to its start says nothing more.
        if (restarted) {
            result_key = KEY_ESC;
            return -1;
        }
    }
    prompt_key("String not found, press any key.");
    result_key = KEY_ESC;
    return -1;
}

}  // namespace

void view_selected_file(const char* name)
{
    search_string[0] = '\0';
    char path[PATH_SIZE];
    FILE* viewed = build_file_path(path, selected_tree_index, name) == 0 ? dos_open(path, "rb") : nullptr;
    if (viewed == nullptr) {
        prompt_key("Unable to open selected file, press any key. . .");
        return;
    }
    if (build_viewer_index(viewed) != 0) {
        std::fclose(viewed);
        return;
    }
    FILE* index = dos_open("VIEW.PTR", "rb");
    if (index == nullptr) {
        prompt_key("Unable to open viewer index file, press any key. . .");
        std::fclose(viewed);
        return;
    }
    run_viewer(index, viewed, "Varok Viewer:", name);
    std::fclose(index);
    std::fclose(viewed);
    attach_viewer_streams(nullptr, nullptr);
}

void run_viewer(FILE* index_stream, FILE* viewed_stream, const char* title, const char* name)
{
    attach_viewer_streams(index_stream, viewed_stream);
    SavedWindow saved;
    save_window(saved, 1, 1, 80, 24);
    set_window(1, 1, 79, 25);
    set_color(0, 7);
    char bar[PATH_SIZE];
    std::snprintf(bar, sizeof bar, "%s %s", title, name);
    goto_xy(1, 2);
    put_string(bar);
    clear_to_line_end();
    ListIndex current = 0;
    ListIndex last = 0;
    set_window(1, 3, 79, 23);
    paint_viewer_page(current, last, VIEWER_ROWS);
    draw_status_lines(STATUS_LINES_VIEWER);
    uint8_t key = 0;
    while (key != KEY_ESC) {
        key = ListView(current, 0, last, VIEWER_ROWS, draw_viewer_line, 1, 14, 5, 15);
        key = upper_key(key);
        uint8_t result = 0;
        if (key == KEY_ESC) {
            key = escape_check();
        } else if (key == 'F') {
            search_string[0] = '\0';
            current = find_in_file(current, last, result);
            if (result != KEY_ESC)
                paint_viewer_page(current, last, VIEWER_ROWS);
        } else if (key == 'R') {
            ListIndex remembered = current;
            ListIndex start = current;
            if (search_string[0] != '\0') {
                push_key(KEY_ENTER);
                start = current + 1;
            }
            current = find_in_file(start, last, result);
            if (result != KEY_ESC)
                paint_viewer_page(current, last, VIEWER_ROWS);
            else
                current = remembered;
        }
    }
    restore_window(saved);
}

void paint_viewer_page(ListIndex& current, ListIndex& last, int16_t rows)
{
    if (current < 0)
        current = 0;
    last = viewer_line_count(viewer_index_file) - 1;
    if (current > last)
        current = last;
    else if (current < 0)
        current = 0;
    ListIndex top = current - cursor_line() + 1;
    if (top < 0)
        top = 0;
    // The page is drawn from the window's first row, whichever row the
    // previous highlight left the cursor on.
    goto_xy(1, 1);
    set_color(14, 1);
    int16_t current_row = 1;
    int16_t drawn = 0;
    for (ListIndex i = top; i <= last; ++i) {
        if (i == current)
            current_row = cursor_line();
        draw_viewer_line(i);
        drawn = cursor_line();
        if (cursor_line() >= rows)
            break;
        put_string("\r\n");
    }
    for (int16_t row = static_cast<int16_t>(drawn + 1); row <= rows; ++row) {
        goto_xy(1, row);
        clear_to_line_end();
    }
    if (last >= 0) {
        goto_xy(1, current_row);
        set_color(15, 5);
        draw_viewer_line(current);
    }
}

int16_t draw_viewer_line(ListIndex line)
{
    char buffer[LINE_DRAW_MAX + 1];
    read_viewer_line(buffer, line, LINE_DRAW_MAX);
    goto_xy(1, cursor_line());
    for (const char* p = buffer; *p != '\0' && cursor_column() <= LAST_DRAWN_COLUMN; ++p) {
        uint8_t ch = static_cast<uint8_t>(*p);
        if (ch >= 32 && ch <= 127)
            put_char(ch);
    }
    clear_to_line_end();
    return 0;
}

ListIndex find_in_file(ListIndex start, ListIndex last, uint8_t& result_key)
{
    if (last <= 0) {
        result_key = KEY_ESC;
        return start;
    }
    result_key = 0;
    SavedWindow saved;
    save_window(saved, 1, 23, 79, 24);
    set_color(0, 7);
    set_window(1, 23, 79, 23);
    put_string("Enter search string : ");
    clear_to_line_end();
    result_key = edit_line(search_string, SEARCH_STRING_MAX);
    upper_case(search_string);
    char message[PATH_SIZE];
    constexpr char LABEL[] = "Searching for: ";
    size_t n = strnlen(search_string, SEARCH_STRING_MAX);
    std::memcpy(message, LABEL, sizeof LABEL - 1);
    std::memcpy(message + sizeof LABEL - 1, search_string, n);
    message[sizeof LABEL - 1 + n] = '\0';
    show_message(message);
    ListIndex hit = -1;
    if (result_key == KEY_ESC) {
        prompt_key("String not found, press any key.");
    } else {
        hit = search_lines(start, last, result_key);
    }
    restore_window(saved);
    return hit >= 0 ? hit : start;
}

uint8_t edit_line(char* buffer, int16_t maximum)
{
    put_string(buffer);
    int16_t n = static_cast<int16_t>(std::strlen(buffer));
    uint8_t key = 0;
    while (key != KEY_ENTER && key != KEY_ESC) {
        key = read_key();
        if (key == KEY_ESC) {
            buffer[0] = '\0';
        } else if (key == KEY_ENTER) {
            buffer[n] = '\0';
        } else if (key == KEY_BACKSPACE) {
            if (n > 0) {
                goto_xy(static_cast<int16_t>(cursor_column() - 1), cursor_line());
                put_char(' ');
                goto_xy(static_cast<int16_t>(cursor_column() - 1), cursor_line());
                n--;
            }
        } else if (n < maximum) {
            put_char(key);
            buffer[n++] = static_cast<char>(key);
        }
    }
    return key;
}
