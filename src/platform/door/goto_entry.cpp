// G over a files list: from the pager's highlighted line to the file in
// the panes, through the browser's own keys; the model is in goto_entry.h.
#include "platform/door/goto_entry.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>

#include "platform/door/host_clock.h"
#include "platform/door/session_state.h"
#include "platform/files/dosfs.h"
#include "platform/files/files_list.h"

namespace {

// The list's page (files_list.h).
constexpr size_t SIZE_END = LIST_SIZE_END;
constexpr size_t NAME_COLUMN = LIST_NAME_COLUMN;
constexpr size_t PATH_INDENT = LIST_INDENT;

// The browser's bounds and layout: its path buffers, its tables, the
// pager's window and the colours of its highlight.
constexpr size_t PATH_SIZE = 80;
constexpr size_t MAX_DIRS = 500;
constexpr size_t MAX_FILES = 300;
constexpr int PANE_ROWS = 18;
constexpr int PAGER_TOP = 3;
constexpr int PAGER_BOTTOM = 23;
constexpr int PAGER_COLUMNS = 78;
constexpr uint8_t HIGHLIGHT = 0x5F;
constexpr char KEY_ESC = 27;

constexpr const char* HINT = "G: go to the file of this line";
constexpr const char* NO_ENTRY = "This line names no file.";

bool digit(char c) { return c >= '0' && c <= '9'; }

bool size_line(std::string_view l)
{
    if (l.size() <= NAME_COLUMN || !digit(l[SIZE_END - 1]) || l[SIZE_END] != ' ' ||
        l[NAME_COLUMN - 1] != ' ' || l[NAME_COLUMN - 2] != ' ')
        return false;
    std::string_view date = l.substr(SIZE_END + 1, 10);
    for (size_t i = 0; i < date.size(); ++i) {
        if ((i == 4 || i == 7) ? date[i] != '-' : !digit(date[i]))
            return false;
    }
    return true;
}

// A line under an entry's first line: the rest of its name or description.
bool line_below(std::string_view l)
{
    return l.size() > NAME_COLUMN && l.find_first_not_of(' ') == NAME_COLUMN;
}

bool path_head(std::string_view l)
{
    return l.size() >= 3 && std::isalpha(static_cast<unsigned char>(l[0])) && l[1] == ':' && l[2] == '\\' &&
           l.find(' ') == std::string_view::npos;
}

bool path_piece(std::string_view l)
{
    return l.size() > PATH_INDENT && l.find_first_not_of(' ') == PATH_INDENT &&
           l.find(' ', PATH_INDENT) == std::string_view::npos;
}

std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The pager's row as the browser drew it, its trailing blanks cut.
std::string pager_row(const Encoder& e, int row)
{
    std::string text;
    for (int col = 1; col <= PAGER_COLUMNS; ++col)
        text += static_cast<char>(e.picture.at(col, row).ch);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// The lines of the list around the pager's highlighted line, found by
// reading the list until the lines the page shows (shown, from its top to
// its last line that is not blank; the highlighted one is shown[highlighted]) come
// in a row; at is the highlighted line's place among them. The whole page
// is matched, not the highlighted line alone: lines under entries repeat
// (the same description for many files).
struct Around {
    std::vector<std::string> lines;
    size_t at = 0;
    bool found = false;
};

// Lines kept before the highlighted one, and read after it: more than an
// entry takes above and below any of its lines.
constexpr size_t KEPT_BEFORE = 64;
constexpr size_t READ_AFTER = 8;

Around lines_around(const std::string& list, const std::vector<std::string>& shown, size_t highlighted)
{
    Around around;
    std::unique_ptr<FILE, FileCloser> in(dosfs_open(list.c_str(), "rb"));
    if (!in)
        return around;
    std::deque<std::string> ring;
    const size_t keep = KEPT_BEFORE + shown.size();
    size_t after = 0;
    std::string line;
    char buf[512];
    auto matches = [&] {
        if (ring.size() < shown.size())
            return false;
        return std::equal(shown.begin(), shown.end(), ring.end() - static_cast<long>(shown.size()));
    };
    auto take = [&](std::string l) {
        l.erase(std::min(l.size(), static_cast<size_t>(PAGER_COLUMNS)));
        l.erase(l.find_last_not_of(' ') + 1);
        ring.push_back(std::move(l));
        if (around.found) {
            ++after;
            return;
        }
        if (ring.size() > keep)
            ring.pop_front();
        if (matches()) {
            around.found = true;
            around.at = ring.size() - shown.size() + highlighted;
        }
    };
    while ((!around.found || after < READ_AFTER) && std::fgets(buf, sizeof buf, in.get())) {
        line += buf;
        if (line.empty() || line.back() != '\n')
            continue;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        take(std::move(line));
        line.clear();
    }
    if (!line.empty())
        take(std::move(line));
    if (around.found) {
        // The ring may have dropped lines from its front after the match.
        around.lines.assign(ring.begin(), ring.end());
    }
    return around;
}

// The browser's tree: its folders in the order its scan finds them, each
// as the path its listing searches under.
void scan_tree(const std::string& scan_path, std::vector<std::string>& folders)
{
    const bool ends = scan_path.back() == '\\';
    std::string search = scan_path + (ends ? "" : "\\") + "*.*";
    if (search.size() >= PATH_SIZE)
        return;
    DosFind find{};
    for (int16_t found = dosfs_find_first(search.c_str(), DOS_ATTR_DIRECTORY, &find); found == 0;
         found = dosfs_find_next(&find)) {
        std::string_view name = find.name;
        if (name == "." || name == ".." || find.attrib != DOS_ATTR_DIRECTORY)
            continue;
        if (folders.size() >= MAX_DIRS ||
            scan_path.size() + (ends ? 0 : 1) + name.size() + std::strlen("\\*.*") >= PATH_SIZE)
            continue;
        // A copy: the table grows under the scan below it.
        const std::string below = scan_path + (ends ? "" : "\\") + std::string(name);
        folders.push_back(below);
        scan_tree(below, folders);
    }
    dosfs_find_close(&find);
}

// The file pane's files of folder: the first MAX_FILES the listing finds,
// sorted by name as the browser inserts them; beyond: name is among the
// others.
std::vector<std::string> pane_files(const std::string& folder, const std::string& name, bool& beyond)
{
    std::vector<std::string> files;
    std::string search = folder + (folder.back() == '\\' ? "" : "\\") + "*.*";
    beyond = false;
    if (search.size() >= PATH_SIZE)
        return files;
    DosFind find{};
    for (int16_t found = dosfs_find_first(search.c_str(), 0, &find); found == 0;
         found = dosfs_find_next(&find)) {
        if (find.attrib == DOS_ATTR_DIRECTORY)
            continue;
        if (files.size() >= MAX_FILES) {
            beyond = beyond || name == find.name;
            continue;
        }
        files.insert(std::upper_bound(files.begin(), files.end(), std::string(find.name)), find.name);
    }
    dosfs_find_close(&find);
    return files;
}

bool is_list_name(const std::string& name)
{
    const Options& o = session->options;
    if (o.classic)
        return false;
    return (!o.files_list.empty() && name == upper(o.files_list)) ||
           (!o.new_files_list.empty() && name == upper(o.new_files_list));
}

GotoEntryState& current() { return session->goto_entry; }

// The waits of an escape check: until the clock's next tick.
void wait_a_tick()
{
    session_flush();
    const auto now = clock_now();
    const auto next_tick = session->start + CLOCK_TICK * ((now - session->start) / CLOCK_TICK + 1);
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(next_tick - now).count();
    session->connection->relay(nullptr, 0, static_cast<int>(std::max<long long>(ms, 1)));
}

}  // namespace

std::optional<std::string> entry_path_of(const std::vector<std::string>& lines, size_t at)
{
    if (at >= lines.size())
        return std::nullopt;
    size_t first = at;
    if (line_below(lines[at])) {
        while (first > 0 && line_below(lines[first]))
            --first;
        if (!size_line(lines[first]))
            return std::nullopt;
    } else if (!size_line(lines[at])) {
        if (!path_head(lines[at]) && !path_piece(lines[at]))
            return std::nullopt;
        while (first + 1 < lines.size() && path_piece(lines[first + 1]))
            ++first;
        ++first;
        if (first >= lines.size() || !size_line(lines[first]) || lines[first][0] != ' ')
            return std::nullopt;
    }
    const std::string& line = lines[first];
    if (line[0] != ' ')
        return line.substr(0, line.find(' '));
    std::string path;
    size_t i = first;
    while (i > 0 && path_piece(lines[i - 1]))
        path.insert(0, lines[--i].substr(PATH_INDENT));
    if (i == 0 || !path_head(lines[i - 1]))
        return std::nullopt;
    return lines[i - 1] + path;
}

PanePlace pane_place_of(const std::string& path)
{
    PanePlace place;
    const size_t slash = path.rfind('\\');
    std::string folder = path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    if (folder.size() == 2)
        folder += '\\';
    const std::string drive_root = path.substr(0, 2) + "\\";
    std::vector<std::string> folders{drive_root};
    scan_tree(drive_root, folders);
    auto in_tree = std::find(folders.begin(), folders.end(), folder);
    if (in_tree == folders.end()) {
        place.why = "This file's folder is not in the tree.";
        return place;
    }
    bool beyond = false;
    std::vector<std::string> files = pane_files(folder, name, beyond);
    auto in_pane = std::find(files.begin(), files.end(), name);
    if (in_pane == files.end()) {
        place.why = beyond ? "This file is past the 300 files its folder shows in the panes."
                           : "This file is no longer in its folder.";
        return place;
    }
    place.tree = static_cast<int>(in_tree - folders.begin());
    place.file = static_cast<int>(in_pane - files.begin());
    return place;
}

std::string keys_to_place(const PanePlace& place, int rows)
{
    auto moves = [rows](int n) {
        return std::string(static_cast<size_t>(n / rows), '3') +
               std::string(static_cast<size_t>(n % rows), '2');
    };
    return "7" + moves(place.tree) + "\t" + moves(place.file);
}

void goto_entry_viewing(const char* path)
{
    GotoEntryState& s = current();
    std::string text = upper(path);
    const bool list = text.size() > 3 && text[1] == ':' && text[2] == '\\' &&
                      text.find('\\', 3) == std::string::npos && is_list_name(text.substr(3));
    s.viewing = list ? text : "";
    if (list && session->result_line.empty())
        paint_status_row(HINT, MESSAGE_COLOR);
}

void goto_entry_viewing_ended()
{
    if (!session)
        return;
    GotoEntryState& s = current();
    if (s.viewing.empty())
        return;
    s.viewing.clear();
    if (session->result_line.empty())
        paint_status_row("", BLANK_COLOR);
}

std::string goto_entry_hint()
{
    if (!session)
        return {};
    return current().viewing.empty() ? "" : HINT;
}

bool goto_entry_running()
{
    GotoEntryState& s = current();
    return s.next < s.script.size();
}

int16_t goto_entry_next()
{
    GotoEntryState& s = current();
    if (key_reader_take_clock_read(session->input)) {
        wait_a_tick();
        return 0;
    }
    return static_cast<uint8_t>(s.script[s.next++]);
}

int16_t goto_entry_take(int16_t key)
{
    if (key != 'G' && key != 'g')
        return key;
    GotoEntryState& s = current();
    if (s.viewing.empty())
        return key;
    // Only the pager's own key wait, with the cursor on its highlighted
    // line: at its prompts (the search string) G is a key like any other.
    const Encoder& e = session->encoder;
    if (!e.position_known || e.row < PAGER_TOP || e.row > PAGER_BOTTOM ||
        e.picture.at(1, e.row).attr != HIGHLIGHT)
        return key;
    const int highlighted = e.row;
    std::vector<std::string> shown;
    for (int row = PAGER_TOP; row <= PAGER_BOTTOM; ++row)
        shown.push_back(pager_row(e, row));
    const size_t line = static_cast<size_t>(highlighted - PAGER_TOP);
    while (shown.size() > line + 1 && shown.back().empty())
        shown.pop_back();
    Around around = lines_around(s.viewing, shown, line);
    std::optional<std::string> path = around.found ? entry_path_of(around.lines, around.at) : std::nullopt;
    if (!path || path->compare(0, 2, s.viewing, 0, 2) != 0) {
        session_say(NO_ENTRY);
        return 0;
    }
    PanePlace place = pane_place_of(*path);
    if (!place.why.empty()) {
        session_say(place.why);
        return 0;
    }
    s.script = std::string(1, KEY_ESC) + std::string(1, KEY_ESC) + keys_to_place(place, PANE_ROWS);
    s.next = 1;
    return KEY_ESC;
}
