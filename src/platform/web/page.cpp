// The ticket's page.
#include "platform/web/page.h"

#include <cstdio>
#include <ctime>

#include "platform/web/http_fields.h"

namespace {

// 1234567 as "1,234,567 bytes" and, past a KiB, "(1.2 MB)" too.
std::string size_text(uint64_t bytes)
{
    std::string digits = std::to_string(bytes);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

std::string date_text(time_t when)
{
    tm t{};
    char text[32];
    if (!gmtime_r(&when, &t) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &t) == 0)
        return "-";
    return text;
}

}  // namespace

std::string leaf_name(std::string_view name)
{
    size_t slash = name.rfind('/');
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

std::string ticket_page(const Ticket& t, uint64_t zip_size)
{
    uint64_t total = 0;
    for (const TicketFile& f : t.files)
        total += f.size;
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                      "<meta name=\"robots\" content=\"noindex\">\n<title>Your downloads</title>\n"
                      "<style>body{font-family:sans-serif;margin:1em;max-width:50em}"
                      "td{padding:.3em .6em;vertical-align:top}td.n{text-align:right;white-space:nowrap}"
                      "a{word-break:break-all}</style>\n</head>\n<body>\n<h1>Your downloads</h1>\n";
    out += "<p>" + std::to_string(t.files.size()) + (t.files.size() == 1 ? " file, " : " files, ") +
           size_text(total) + " bytes. This link works until " + date_text(static_cast<time_t>(t.expires)) +
           ".</p>\n";
    out += "<table>\n<tr><th>File</th><th>Size</th><th>Date</th></tr>\n";
    for (size_t i = 0; i < t.files.size(); ++i) {
        const TicketFile& f = t.files[i];
        std::string href = url_segment(t.id) + "/" + std::to_string(i) + "/" + url_segment(leaf_name(f.name));
        out += "<tr><td><a href=\"" + html_escaped(href) + "\" download>" + html_escaped(f.name) +
               "</a></td><td class=\"n\">" + size_text(f.size) + "</td><td>" + date_text(f.mtime.tv_sec) +
               "</td></tr>\n";
    }
    out += "</table>\n";
    if (zip_size > 0) {
        std::string href = url_segment(t.id) + "/" + std::string(ZIP_SEGMENT) + "/" + std::string(ZIP_NAME);
        out += "<p><a href=\"" + html_escaped(href) + "\" download>All as one ZIP</a> (" +
               size_text(zip_size) + " bytes)</p>\n";
    }
    return out + "</body>\n</html>\n";
}
