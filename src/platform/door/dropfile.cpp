#include "platform/door/dropfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "platform/printable.h"
#include "platform/unique_fd.h"

namespace {

const int DAY_MINUTES = 1440;
const off_t MAX_SIZE = 64 * 1024;

// The lines of a drop file and where a message about one of them points.
struct Lines {
    std::vector<std::string_view> text;
    const std::string& file;
    std::string& error;
};

std::vector<std::string_view> split_lines(std::string_view text)
{
    // DOS editors may leave an end-of-file mark.
    while (!text.empty() && text.back() == '\x1A')
        text.remove_suffix(1);
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool equal_nocase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool fail_line(const Lines& lines, int n, const char* expected)
{
    std::string got = printable(trim(lines.text[n - 1]));
    if (got.size() > 40)
        got = got.substr(0, 40) + "...";
    lines.error =
        lines.file + ": line " + std::to_string(n) + ": expected " + expected + ", got \"" + got + "\"";
    return false;
}

// A file shorter than its format is named by where it ends.
bool check_length(const Lines& lines, size_t need, const char* format)
{
    if (lines.text.size() >= need)
        return true;
    if (lines.text.empty())
        lines.error = lines.file + ": is empty: expected " + format;
    else
        lines.error =
            lines.file + ": ends after line " + std::to_string(lines.text.size()) + ": expected " + format;
    return false;
}

// Reads line n (1-based) as a whole number from lo to hi.
bool number_at(const Lines& lines, int n, const char* expected, long long lo, long long hi, long long& value)
{
    std::string_view s = trim(lines.text[n - 1]);
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || value < lo || value > hi)
        return fail_line(lines, n, expected);
    return true;
}

std::string name_at(const Lines& lines, int n) { return printable(trim(lines.text[n - 1])); }

// A count such as a security level, 0 or more; -1 when the line holds
// none. A BBS that writes no number there still runs its doors: only access
// by level and the upload ratio read these, and they take -1 as none.
int64_t count_at(const Lines& lines, int n)
{
    std::string_view s = trim(lines.text[n - 1]);
    int64_t count = -1;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), count);
    return ec == std::errc() && end == s.data() + s.size() && count >= 0 ? count : -1;
}

int level_at(const Lines& lines, int n)
{
    int64_t level = count_at(lines, n);
    return level <= INT_MAX ? static_cast<int>(level) : -1;
}

std::string bytes_at(const Lines& lines, int n) { return std::string(trim(lines.text[n - 1])); }

int minutes_or_unlimited(long long minutes) { return minutes > DAY_MINUTES ? -1 : static_cast<int>(minutes); }

// "COM0:" is local, "COM1:" and up a serial port; the colon may be left out.
bool port_at(const Lines& lines, int n, DropComm& comm)
{
    std::string_view s = trim(lines.text[n - 1]);
    if (!s.empty() && s.back() == ':')
        s.remove_suffix(1);
    int port = -1;
    bool ok = s.size() > 3 && equal_nocase(s.substr(0, 3), "COM");
    if (ok) {
        auto [end, ec] = std::from_chars(s.data() + 3, s.data() + s.size(), port);
        ok = ec == std::errc() && end == s.data() + s.size() && port >= 0 && port <= 255;
    }
    if (!ok)
        return fail_line(lines, n, "the port, COM0: (local) or COM1: to COM255:");
    comm = port == 0 ? DropComm::local : DropComm::serial;
    return true;
}

bool graphics_at(const Lines& lines, int n, bool& ansi)
{
    std::string_view s = trim(lines.text[n - 1]);
    if (equal_nocase(s, "GR"))
        ansi = true;
    else if (equal_nocase(s, "NG") || equal_nocase(s, "7E"))
        ansi = false;
    else
        return fail_line(lines, n, "the graphics mode, GR, NG or 7E");
    return true;
}

int open_read(const std::string& path)
{
    return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// The name in path's folder that matches its last part without regard to
// case; the first in byte order when several do. Empty when none does.
std::string find_nocase(const std::string& path)
{
    std::filesystem::path p(path);
    std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
    std::string want = p.filename().string();
    DIR* d = opendir(dir.c_str());
    if (!d)
        return {};
    std::string best;
    while (dirent* e = readdir(d)) {
        if (equal_nocase(e->d_name, want) && (best.empty() || best > e->d_name))
            best = e->d_name;
    }
    closedir(d);
    return best.empty() ? std::string() : (std::filesystem::path(dir) / best).string();
}

// Reads the whole drop file into text; a FIFO or device is refused before
// anything is read from it, since reading one could block forever.
bool read_text(const std::string& path, std::string& used, std::string& text, std::string& error)
{
    used = path;
    UniqueFd f(open_read(path));
    int err = errno;
    if (!f.valid() && err == ENOENT) {
        std::string other = find_nocase(path);
        if (!other.empty()) {
            used = other;
            f.reset(open_read(other));
            err = errno;
        }
    }
    if (!f.valid()) {
        error = used + ": cannot open: " + std::strerror(err);
        return false;
    }
    struct stat st {};
    if (fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = used + ": not a regular file";
        return false;
    }
    if (st.st_size > MAX_SIZE) {
        error = used + ": larger than 64 KiB, not a drop file";
        return false;
    }
    text.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = read(f.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = used + ": cannot read: " + std::strerror(errno);
            return false;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    return true;
}

}  // namespace

// DOOR32.SYS: comm type, handle, baud, BBS id, user record, real name, alias,
// security level, minutes left, emulation, node.
bool parse_door32(std::string_view text, const std::string& file, DropFile& out, std::string& error)
{
    Lines lines{split_lines(text), file, error};
    if (!check_length(lines, 11, "11 lines"))
        return false;
    DropFile d;
    long long comm, handle, minutes, emulation, node;
    if (!number_at(lines, 1, "the comm type, 0 (local), 1 (serial) or 2 (telnet)", 0, 2, comm) ||
        !number_at(lines, 2, "the comm or socket handle, -1 (standard I/O) or more", -1, INT_MAX, handle) ||
        !number_at(lines, 9, "the minutes left, a whole number of 0 or more", 0, LLONG_MAX, minutes) ||
        !number_at(lines, 10, "the emulation, 0 (ASCII) to 4", 0, 4, emulation) ||
        !number_at(lines, 11, "the node number, 0 to 65535", 0, 65535, node))
        return false;
    d.comm = static_cast<DropComm>(comm);
    d.handle = static_cast<int>(handle);
    d.user_name = name_at(lines, 6);
    d.alias = name_at(lines, 7);
    d.user_name_bytes = bytes_at(lines, 6);
    d.alias_bytes = bytes_at(lines, 7);
    if (d.alias.empty()) {
        d.alias = d.user_name;
        d.alias_bytes = d.user_name_bytes;
    }
    // WWIV writes the time left in seconds on this line.
    std::string_view bbs = trim(lines.text[3]);
    if (bbs.size() >= 4 && equal_nocase(bbs.substr(0, 4), "WWIV"))
        minutes /= 60;
    d.minutes_left = minutes_or_unlimited(minutes);
    d.security_level = level_at(lines, 8);
    d.ansi = emulation != 0;
    d.node = static_cast<int>(node);
    out = d;
    return true;
}

// DOOR.SYS's last call: the date of line 17 (MM/DD/YY, MM-DD-YY or with a
// four-digit year) in local time, at the time of line 45 (HH:MM) when the
// file has one; -1 when the date is not one. Years 00 to 79 are 2000 to
// 2079. Not a field Varok needs, so a bad one is no error.
int64_t last_call_at(const Lines& lines)
{
    std::string date(trim(lines.text[16]));
    int month = 0, day = 0, year = 0, hour = 0, minute = 0;
    char sep1 = 0, sep2 = 0, tail = 0;
    if (std::sscanf(date.c_str(), "%2d%c%2d%c%4d%c", &month, &sep1, &day, &sep2, &year, &tail) != 5 ||
        sep1 != sep2 || (sep1 != '/' && sep1 != '-') || month < 1 || month > 12 || day < 1 || day > 31)
        return -1;
    if (year < 100)
        year += year < 80 ? 2000 : 1900;
    if (lines.text.size() >= 45) {
        std::string time_of(trim(lines.text[44]));
        if (std::sscanf(time_of.c_str(), "%2d:%2d%c", &hour, &minute, &tail) != 2 || hour > 23 ||
            minute > 59 || hour < 0 || minute < 0)
            hour = minute = 0;
    }
    struct tm parts {};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_isdst = -1;
    time_t at = mktime(&parts);
    return at == static_cast<time_t>(-1) || parts.tm_mday != day ? -1 : static_cast<int64_t>(at);
}

// DOOR.SYS: line 1 port, 4 node, 10 user name, 15 security level, 17 the
// last call's date, 18 seconds left, 19 minutes left, 20 graphics mode, 21
// screen rows, 28 and 29 files uploaded and downloaded, 36 alias and 45
// the last call's time (52-line form only).
bool parse_door_sys(std::string_view text, const std::string& file, DropFile& out, std::string& error)
{
    Lines lines{split_lines(text), file, error};
    if (!check_length(lines, 31, "31 or 52 lines"))
        return false;
    DropFile d;
    long long node, seconds, minutes, rows;
    if (!port_at(lines, 1, d.comm) || !number_at(lines, 4, "the node number, 0 to 65535", 0, 65535, node) ||
        !number_at(lines, 18, "the seconds left, a whole number of 0 or more", 0, LLONG_MAX, seconds) ||
        !number_at(lines, 19, "the minutes left, a whole number of 0 or more", 0, LLONG_MAX, minutes) ||
        !graphics_at(lines, 20, d.ansi) || !number_at(lines, 21, "the screen rows, 0 to 999", 0, 999, rows))
        return false;
    d.node = static_cast<int>(node);
    d.user_name = name_at(lines, 10);
    d.alias = lines.text.size() >= 36 ? name_at(lines, 36) : std::string();
    d.user_name_bytes = bytes_at(lines, 10);
    d.alias_bytes = lines.text.size() >= 36 ? bytes_at(lines, 36) : std::string();
    if (d.alias.empty()) {
        d.alias = d.user_name;
        d.alias_bytes = d.user_name_bytes;
    }
    // A minutes line that repeats the seconds line holds seconds.
    if (minutes >= 60 && (minutes > seconds ? minutes - seconds : seconds - minutes) < 60)
        minutes = seconds / 60;
    d.minutes_left = minutes_or_unlimited(minutes);
    d.screen_rows = static_cast<int>(rows);
    d.security_level = level_at(lines, 15);
    d.uploads = count_at(lines, 28);
    d.downloads = count_at(lines, 29);
    d.last_call = last_call_at(lines);
    out = d;
    return true;
}

bool read_door32(const std::string& path, DropFile& out, std::string& error)
{
    std::string used, text;
    return read_text(path, used, text, error) && parse_door32(text, used, out, error);
}

bool read_door_sys(const std::string& path, DropFile& out, std::string& error)
{
    std::string used, text;
    return read_text(path, used, text, error) && parse_door_sys(text, used, out, error);
}
