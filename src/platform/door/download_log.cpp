// The download log's lines, escaped and appended one write each.
#include "platform/door/download_log.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// The length of the UTF-8 sequence that starts text, or 0 when it is not
// a whole, shortest-form sequence of a code point that is no C1 control.
size_t utf8_length(std::string_view text)
{
    auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    uint8_t first = byte(0);
    size_t length = first < 0xC2 ? 0 : first < 0xE0 ? 2 : first < 0xF0 ? 3 : first < 0xF5 ? 4 : 0;
    if (length == 0 || text.size() < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
    }
    if (length == 2 && first == 0xC2 && byte(1) < 0xA0)
        return 0;  // U+0080 to U+009F
    if (length == 3 && ((first == 0xE0 && byte(1) < 0xA0) || (first == 0xED && byte(1) >= 0xA0)))
        return 0;  // overlong, or a surrogate
    if (length == 4 && ((first == 0xF0 && byte(1) < 0x90) || (first == 0xF4 && byte(1) >= 0x90)))
        return 0;  // overlong, or beyond U+10FFFF
    return length;
}

void append_escaped(std::string& out, uint8_t byte)
{
    static const char HEX[] = "0123456789ABCDEF";
    out += '%';
    out += HEX[byte >> 4];
    out += HEX[byte & 15];
}

// Now as 2025-03-01T14:02:07+01:00, in the local time zone.
std::string local_time()
{
    time_t now = time(nullptr);
    tm local{};
    char text[40];
    if (!localtime_r(&now, &local) || strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0)
        return "-";
    std::string out = text;
    if (out.size() >= 5)
        out.insert(out.size() - 2, ":");
    return out;
}

}  // namespace

std::string log_quoted(std::string_view text)
{
    std::string out = "\"";
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<uint8_t>(text[i]);
        if (c < 0x80) {
            if (c < 32 || c == 127 || c == '"' || c == '%')
                append_escaped(out, c);
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        size_t length = utf8_length(text.substr(i));
        if (length == 0) {
            append_escaped(out, c);
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out + "\"";
}

bool DownloadLog::open(const std::string& path, std::string& error)
{
    owned_.reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0660));
    if (!owned_.valid()) {
        error = "--log " + path + ": cannot open it: " + std::strerror(errno);
        return false;
    }
    fd_ = owned_.get();
    return true;
}

std::string DownloadLog::new_session_id()
{
    uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, 0) != ssize_t(sizeof bits)) {
        // No entropy to be had: the time to the nanosecond and the pid.
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        bits = uint64_t(now.tv_sec) * 1000000007u ^ uint64_t(now.tv_nsec) << 20 ^ uint64_t(getpid());
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
    return text;
}

void DownloadLog::set_alias(std::string_view alias)
{
    alias_raw_ = alias;
    alias_ = log_quoted(alias);
}

void DownloadLog::set_session(std::string_view session)
{
    bool hex = !session.empty() && session.size() <= 32 &&
               session.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    session_ = hex ? std::string(session) : "-";
}

void DownloadLog::session_start(std::string_view name, std::string_view connection)
{
    write_line("start", "name=" + log_quoted(name) + " connection=" + std::string(connection));
}

void DownloadLog::file(const FileEvent& e, const FileWay& way)
{
    std::string fields =
        std::string("result=") + file_result_word(e.result) + " bytes=" + std::to_string(e.bytes);
    if (e.resumed_from > 0)
        fields += " resumed_from=" + std::to_string(e.resumed_from);
    fields += " dos=" + log_quoted(e.dos_path) + " path=" + log_quoted(e.real_path);
    if (!e.reason.empty())
        fields += " reason=" + log_quoted(e.reason);
    if (!way.via.empty())
        fields += " via=" + way.via;
    else if (e.result == FileResult::linked)
        fields += " via=link";
    if (!way.remote.empty())
        fields += " remote=" + log_quoted(way.remote);
    if (!way.range.empty())
        fields += " range=" + way.range;
    write_line("file", fields);
}

void DownloadLog::session_end(std::string_view why, std::string_view detail)
{
    std::string fields = "reason=" + std::string(why);
    if (!detail.empty())
        fields += " detail=" + log_quoted(detail);
    write_line("end", fields);
}

void DownloadLog::startup_note(std::string_view event, std::string_view message)
{
    write_line(event, "message=" + log_quoted(message));
}

// One write for the whole line; a short write (a full disk) is not retried,
// since a second write could land in the middle of another node's line.
void DownloadLog::write_line(std::string_view event, const std::string& fields)
{
    if (fd_ < 0)
        return;
    std::string line = local_time() + " node=" + std::to_string(node_) + " session=" + session_ +
                       " pid=" + std::to_string(getpid()) + " alias=" + alias_ + " " + std::string(event) +
                       " " + fields + "\n";
    ssize_t written;
    do {
        written = ::write(fd_, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
}
