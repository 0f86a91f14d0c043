// Range, dates, tags and names for the download server's answers.
#include "platform/web/http_fields.h"

#include <charconv>
#include <cstdio>

namespace {

const char HEX[] = "0123456789ABCDEF";

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// A run of decimal digits, whole; false when empty or too large.
bool digits(std::string_view s, uint64_t& value)
{
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size();
}

// RFC 3986's unreserved characters, which a path segment and RFC 5987's
// value both take as they are.
bool unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::string percent_encoded(std::string_view text)
{
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

}  // namespace

ByteRange parse_range(const char* field, uint64_t size)
{
    ByteRange whole;
    if (!field)
        return whole;
    std::string_view f = trimmed(field);
    if (f.substr(0, 6) != "bytes=")
        return whole;
    f = trimmed(f.substr(6));
    if (f.find(',') != std::string_view::npos)
        return whole;
    size_t dash = f.find('-');
    if (dash == std::string_view::npos)
        return whole;
    std::string_view a = trimmed(f.substr(0, dash));
    std::string_view b = trimmed(f.substr(dash + 1));
    ByteRange r;
    r.kind = ByteRange::part;
    uint64_t first = 0, last = 0;
    if (a.empty()) {
        // The last N bytes; none asked of, or of an empty file, is nothing.
        if (!digits(b, last))
            return whole;
        if (last == 0 || size == 0)
            return {ByteRange::unsatisfiable, 0, 0};
        r.first = last >= size ? 0 : size - last;
        r.last = size - 1;
        return r;
    }
    if (!digits(a, first) || (!b.empty() && (!digits(b, last) || last < first)))
        return whole;
    if (first >= size)
        return {ByteRange::unsatisfiable, 0, 0};
    r.first = first;
    r.last = b.empty() || last >= size ? size - 1 : last;
    return r;
}

std::string http_date(time_t when)
{
    static const char* const DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    tm t{};
    if (!gmtime_r(&when, &t))
        return "Thu, 01 Jan 1970 00:00:00 GMT";
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", DAYS[t.tm_wday % 7], t.tm_mday,
                  MONTHS[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

std::string file_etag(uint64_t ino, uint64_t size, const struct timespec& mtime)
{
    char text[80];
    std::snprintf(text, sizeof text, "\"%llx-%llx-%llx.%lx\"", static_cast<unsigned long long>(ino),
                  static_cast<unsigned long long>(size), static_cast<unsigned long long>(mtime.tv_sec),
                  static_cast<unsigned long>(mtime.tv_nsec));
    return text;
}

bool if_range_allows(const char* field, const std::string& etag, const std::string& date)
{
    if (!field)
        return true;
    std::string_view f = trimmed(field);
    // A weak tag never matches for a range.
    return f == etag || f == date;
}

std::string content_disposition(std::string_view name)
{
    // The plain form keeps UTF-8 as it is: clients that read only it (curl
    // -J) then save the real name, and the others read filename*.
    std::string ascii;
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        ascii += (c >= 0x20 && c != 0x7F && c != '"' && c != '\\' && c != '%') ? ch : '_';
    }
    if (ascii.empty())
        ascii = "download";
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + percent_encoded(name);
}

std::string url_segment(std::string_view name) { return percent_encoded(name); }

std::string html_escaped(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}
