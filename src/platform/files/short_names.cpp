// The alias rule.
#include "platform/files/short_names.h"

#include <cstring>
#include <map>
#include <set>
#include <utility>

namespace {

constexpr unsigned MAX_ALIAS_NUMBER = 999999;

bool is_dos_char(char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return c != '\0' && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// One part of a name as an alias keeps it: letters upper-cased, spaces and
// dots dropped, other characters DOS forbids made '_', and each non-ASCII
// character (one UTF-8 sequence) a single '_'.
std::string alias_part(std::string_view part, size_t limit)
{
    std::string out;
    for (char c : part) {
        if (out.size() == limit)
            break;
        auto byte = static_cast<unsigned char>(c);
        if (c == ' ' || c == '.' || (byte >= 0x80 && byte < 0xC0))
            continue;
        char u = dos_upper(c);
        out += is_dos_char(u) ? u : '_';
    }
    return out;
}

// The parts an alias of name keeps: its base, never empty, and extension.
std::pair<std::string, std::string> alias_basis(std::string_view name)
{
    size_t dot = name.rfind('.');
    std::string base = alias_part(name.substr(0, dot), 8);
    std::string ext = dot == std::string_view::npos ? "" : alias_part(name.substr(dot + 1), 3);
    if (base.empty())
        base = "_";
    return {base, ext};
}

// The alias BASE~N.EXT.
std::string numbered_alias(const std::string& base, const std::string& ext, unsigned n)
{
    std::string suffix = "~" + std::to_string(n);
    std::string alias = base.substr(0, 8 - suffix.size()) + suffix;
    if (!ext.empty())
        alias += '.' + ext;
    return alias;
}

// The first free alias BASE~N.EXT for a name; counting goes on per basis, so
// a folder of many similar names costs one set look-up each.
std::string make_alias(std::string_view name, std::set<std::string>& taken,
                       std::map<std::string, unsigned>& next_number)
{
    auto [base, ext] = alias_basis(name);
    unsigned& n = next_number[base.substr(0, 6) + '.' + ext];
    while (++n <= MAX_ALIAS_NUMBER) {
        std::string alias = numbered_alias(base, ext, n);
        if (taken.insert(alias).second)
            return alias;
    }
    return {};
}
}  // namespace

std::string fitting_name(std::string_view name)
{
    size_t dot = name.find('.');
    size_t base = dot == std::string_view::npos ? name.size() : dot;
    size_t ext = dot == std::string_view::npos ? 0 : name.size() - dot - 1;
    if (base == 0 || base > 8 || ext > 3)
        return {};
    if (dot != std::string_view::npos && ext == 0)
        return {};
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = dos_upper(name[i]);
        if (i != dot && !is_dos_char(c))
            return {};
        out += c;
    }
    return out;
}

std::string lone_short_name(std::string_view name)
{
    std::string fit = fitting_name(name);
    if (!fit.empty())
        return fit;
    auto [base, ext] = alias_basis(name);
    return numbered_alias(base, ext, 1);
}

std::vector<std::string> dosfs_short_names(const std::vector<std::string>& names)
{
    std::vector<std::string> dos(names.size());
    std::set<std::string> taken;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string fit = fitting_name(names[i]);
        if (!fit.empty() && taken.insert(fit).second)
            dos[i] = std::move(fit);
    }
    std::map<std::string, unsigned> next_number;
    for (size_t i = 0; i < names.size(); ++i) {
        if (dos[i].empty())
            dos[i] = make_alias(names[i], taken, next_number);
    }
    return dos;
}
