// The listed files and the wording of messages about them.
#include "platform/downloads/listed_files.h"

#include <cstring>
#include <iterator>
#include <set>

#include "platform/printable.h"

namespace {

// A list file larger than this is not one the module wrote.
constexpr size_t MAX_LIST_BYTES = 64u << 20;

}  // namespace

std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return out;
}

std::string count_of(size_t n, const char* noun)
{
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string size_text(uint64_t bytes, Rounding rounding)
{
    static const char* const UNITS[] = {"KB", "MB", "GB", "TB"};
    if (bytes < 1024)
        return count_of(bytes, "byte");
    if (rounding != Rounding::nearest) {
        // In whole numbers: the unit's size is at most 2^40, so ten times
        // a remainder never overflows.
        size_t unit = 0;
        uint64_t scale = 1024;
        while (bytes / scale >= 1024 && unit + 1 < std::size(UNITS)) {
            scale *= 1024;
            ++unit;
        }
        const uint64_t whole = bytes / scale;
        const uint64_t rest = bytes % scale;
        const bool up = rounding == Rounding::up;
        uint64_t tenths = whole * 10 + rest * 10 / scale + (up && rest * 10 % scale != 0);
        std::string figure;
        if (tenths < 100)
            figure = std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "");
        else
            figure = std::to_string(whole + (up && rest != 0));
        return figure + " " + UNITS[unit];
    }
    double value = double(bytes) / 1024;
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(UNITS)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    // One decimal below 10 (1.5 MB), none above (120 MB); 9.96 rounds to 10.
    if (value < 9.95)
        std::snprintf(text, sizeof text, "%.1f %s", value, UNITS[unit]);
    else
        std::snprintf(text, sizeof text, "%.0f %s", value, UNITS[unit]);
    std::string out = text;
    if (out.size() > 5 && out.compare(out.size() - 5, 2, ".0") == 0)
        out.erase(out.size() - 5, 2);  // "2.0 GB" reads "2 GB"
    return out;
}

std::string reason(int error) { return printable(std::strerror(error)); }

std::string base_name(std::string_view path)
{
    size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool is_bare_name(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name) {
        if (c < 33 || c > 126 || c == '/' || c == '\\' || c == ':')
            return false;
    }
    return true;
}

std::optional<std::string> read_dos_file(const MenuServices& s, const std::string& dos_path)
{
    FilePtr file(s.open_file(dos_path));
    if (!file)
        return std::nullopt;
    std::string text;
    char block[16384];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file.get())) > 0) {
        text.append(block, n);
        if (text.size() > MAX_LIST_BYTES)
            return std::nullopt;
    }
    if (std::ferror(file.get()))
        return std::nullopt;
    return text;
}

std::vector<std::string> parse_path_list(std::string_view text)
{
    std::vector<std::string> paths;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (!line.empty())
            paths.emplace_back(line);
    }
    return paths;
}

Resolved resolve_paths(const MenuServices& s, const std::vector<std::string>& dos_paths)
{
    Resolved r;
    std::set<std::string> seen;
    for (const std::string& dos_path : dos_paths) {
        if (!seen.insert(upper(dos_path)).second)
            continue;
        std::string real = s.real_path(dos_path);
        if (real.empty()) {
            ++r.missing;
            s.log_file({FileResult::failed, 0, dos_path, "", "not found"});
            continue;
        }
        if (s.withheld(dos_path)) {
            ++r.withheld;
            s.log_file({FileResult::refused, 0, dos_path, real, "not offered at the caller's level"});
            continue;
        }
        r.files.push_back({dos_path, real});
    }
    if (r.withheld)
        s.say("Download refused: " + count_of(r.withheld, "file") + " not offered at your level" +
              (r.files.empty() ? "." : ", left out."));
    return r;
}
