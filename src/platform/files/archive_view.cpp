// The archive's listing as text, and the stream that presents it.
#include "platform/files/archive_view.h"

#include <iconv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <string_view>
#include <tuple>
#include <utility>

#include "platform/files/counts.h"
#include "platform/files/dosfs.h"
#include "platform/files/nearest_ascii.h"
#include "platform/unique_fd.h"

namespace {

// Columns: the size right-aligned in SIZE_COLUMNS, the date, the name from
// NAME_COLUMN (0-based) to the end of the line.
constexpr size_t SIZE_COLUMNS = 14;  // "99,999,999,999"; more in TiB
constexpr size_t NAME_COLUMN = SIZE_COLUMNS + 2 + 16 + 2;
constexpr size_t NAME_WIDTH = ARCHIVE_LINE - NAME_COLUMN;
constexpr size_t NAME_SHOWN = 255;

// Code page 437's bytes of 128 and more as UTF-8, from iconv once.
const std::array<std::string, 128>& cp437_forms()
{
    static const std::array<std::string, 128> forms = [] {
        std::array<std::string, 128> out;
        iconv_t cd = iconv_open("UTF-8", "CP437");
        for (size_t b = 0; b < out.size(); ++b) {
            char in = static_cast<char>(0x80 + b);
            char buffer[8];
            char* from = &in;
            char* to = buffer;
            size_t in_left = 1;
            size_t out_left = sizeof buffer;
            if (cd != reinterpret_cast<iconv_t>(-1) &&
                iconv(cd, &from, &in_left, &to, &out_left) != static_cast<size_t>(-1))
                out[b].assign(buffer, static_cast<size_t>(to - buffer));
            else
                out[b] = "?";
        }
        if (cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd);
        return out;
    }();
    return forms;
}

// A stored name as plain ASCII: UTF-8 as its nearest ASCII; a name that
// is not UTF-8 read as code page 437, as DOS archivers wrote names.
std::string name_shown(std::string_view name)
{
    bool high =
        std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (!high || looks_utf8(name))
        return ascii_line(name, NAME_SHOWN);
    std::string utf8;
    for (char c : name) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            utf8 += c;
        else
            utf8 += cp437_forms()[b - 0x80];
    }
    return ascii_line(utf8, NAME_SHOWN);
}

// How much of text the next line of at most room columns shows, and how
// much it uses up: up to its last space when there is one in its second
// half (the space then starts no line), else room.
std::pair<size_t, size_t> line_end(std::string_view text, size_t room)
{
    if (text.size() <= room)
        return {text.size(), text.size()};
    size_t space = text.rfind(' ', room);
    if (space != std::string_view::npos && space >= room / 2)
        return {space, space + 1};
    return {room, room};
}

// Appends first and then text, cut into lines of at most ARCHIVE_LINE
// columns, each line after the first indented by indent.
void wrapped(std::string& out, std::string_view first, std::string_view text, size_t indent)
{
    auto [shown, used] = line_end(text, ARCHIVE_LINE - first.size());
    out.append(first).append(text.substr(0, shown)).append("\r\n");
    for (text.remove_prefix(used); !text.empty(); text.remove_prefix(used)) {
        std::tie(shown, used) = line_end(text, ARCHIVE_LINE - indent);
        out.append(indent, ' ').append(text.substr(0, shown)).append("\r\n");
    }
}

std::string date_shown(const ArchiveMember& m)
{
    struct tm parts {};
    char buffer[32];
    if (!m.has_time || !localtime_r(&m.mtime, &parts) ||
        std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &parts) != 16)
        return std::string(16, ' ');
    return buffer;
}

std::string member_line_start(const ArchiveMember& m)
{
    std::string size = m.folder ? "<dir>  " : m.size < 0 ? "?" : grouped(static_cast<uint64_t>(m.size));
    if (size.size() > SIZE_COLUMNS)
        size = grouped(static_cast<uint64_t>(m.size) >> 40) + " TiB";
    std::string line(SIZE_COLUMNS - std::min(SIZE_COLUMNS, size.size()), ' ');
    line.append(size).append("  ").append(date_shown(m)).append("  ");
    return line;
}

std::string stop_line(const ArchiveContents& c, const ArchiveBounds& bounds)
{
    std::string after = c.count == 0 ? "before the first member" : "after member " + grouped(c.count);
    switch (c.stop) {
    case ArchiveStop::none: return {};
    case ArchiveStop::damaged: {
        std::string why = ascii_line(c.error, 120);
        return "The archive is damaged: reading stopped " + after + (why.empty() ? "" : " (" + why + ")") +
               ".";
    }
    case ArchiveStop::counted: return "Counting stopped at " + grouped_count(c.count, "member") + ".";
    case ArchiveStop::header_bytes:
        return "Reading stopped " + after + ": the archive's directory is larger than the " +
               grouped(bounds.max_header_bytes >> 20) + " MiB Varok reads.";
    case ArchiveStop::deadline:
        return "Reading stopped " + after + ": the archive takes longer than " +
               grouped_count(static_cast<uint64_t>(bounds.deadline.count() / 1000), "second") + " to read.";
    case ArchiveStop::memory:
        return "Reading stopped " + after + ": the archive needs more than the " +
               grouped(bounds.max_memory >> 20) + " MiB of memory Varok gives it.";
    case ArchiveStop::stopped: return "Reading stopped " + after + ".";
    }
    return {};
}

// A member's text with CR LF line ends, UTF-8 as its nearest ASCII, and
// no NUL or end-of-file byte; other bytes as they are, for the text view.
std::string text_shown(std::string_view text)
{
    bool utf8 = looks_utf8(text);
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t i = 0; i < text.size();) {
        uint8_t c = s[i];
        if (c == '\r' || c == '\n') {
            out.append("\r\n");
            i += (c == '\r' && i + 1 < text.size() && s[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        uint32_t cp;
        int length = c >= 0x80 && utf8 ? utf8_sequence(s + i, text.size() - i, cp) : 0;
        if (length > 0) {
            out.append(nearest_ascii(cp));
            i += static_cast<size_t>(length);
            continue;
        }
        if (c != 0 && c != 0x1A)
            out += static_cast<char>(c);
        ++i;
    }
    if (!out.empty() && out.back() != '\n')
        out.append("\r\n");
    return out;
}

std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string base_name(std::string_view name)
{
    size_t slash = name.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

bool is_file_id(std::string_view name) { return upper(base_name(name)) == "FILE_ID.DIZ"; }

}  // namespace

bool archive_text_shown(std::string_view name)
{
    std::string base = upper(base_name(name));
    auto ends = [&](std::string_view end) {
        return base.size() > end.size() && base.compare(base.size() - end.size(), end.size(), end) == 0;
    };
    return base.rfind("README", 0) == 0 || ends(".NFO") || ends(".DIZ") || ends(".TXT");
}

std::string archive_listing(const std::string& real_name, int64_t size, const ArchiveContents& c,
                            const ArchiveBounds& bounds)
{
    std::string out;
    wrapped(out, "Archive: ", name_shown(real_name), 9);
    out.append("Size:    ")
        .append(grouped_count(static_cast<uint64_t>(std::max<int64_t>(size, 0)), "byte"))
        .append("\r\n");
    out.append("Format:  ").append(c.format).append("\r\n\r\n");
    std::string head(SIZE_COLUMNS - 4, ' ');
    head.append("Size  Date              Name\r\n");
    out.append(head)
        .append(std::string(SIZE_COLUMNS, '-'))
        .append("  ")
        .append(std::string(16, '-'))
        .append("  ")
        .append(std::string(NAME_WIDTH, '-'))
        .append("\r\n");
    for (const ArchiveMember& m : c.members) {
        std::string name = name_shown(m.name);
        if (m.folder && (name.empty() || name.back() != '/'))
            name += '/';
        if (m.encrypted)
            name += " (encrypted)";
        if (m.nested)
            name += " (archive, not opened)";
        wrapped(out, member_line_start(m), name, NAME_COLUMN + 2);
    }
    out.append("\r\n");
    bool partial = c.stop != ArchiveStop::none;
    std::string total = (partial ? "At least " : "") + grouped_count(c.count, "member") + ", " +
                        grouped_count(c.bytes, "byte");
    if (c.count > c.members.size())
        total += "; " + grouped(c.count - c.members.size()) + " more not listed";
    wrapped(out, "", total + ".", 0);
    if (std::string why = stop_line(c, bounds); !why.empty())
        wrapped(out, "", why, 0);
    // FILE_ID.DIZ first, the others in stored order.
    std::vector<const ArchiveText*> texts;
    for (const ArchiveText& t : c.texts) {
        if (is_file_id(t.name))
            texts.insert(texts.begin(), &t);
        else
            texts.push_back(&t);
    }
    for (const ArchiveText* t : texts) {
        out.append("\r\n");
        wrapped(out, "===== ", name_shown(t->name) + " =====", 6);
        out.append(text_shown(t->text));
        if (t->cut)
            out.append("[... the rest of " + name_shown(t->name) + " is not shown]\r\n");
    }
    return out;
}

namespace {

// Whether the file starts as an ARJ archive does: its mark, then the size
// of its first header, at most 2,600 bytes. libarchive does not read ARJ.
bool looks_arj(int fd)
{
    unsigned char head[4];
    return pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) && head[0] == 0x60 &&
           head[1] == 0xEA && (head[2] | head[3] << 8) > 0 && (head[2] | head[3] << 8) <= 2600;
}

}  // namespace

std::string arj_listing(const std::string& real_name, int64_t size)
{
    std::string out;
    wrapped(out, "Archive: ", name_shown(real_name), 9);
    out.append("Size:    ")
        .append(grouped_count(static_cast<uint64_t>(std::max<int64_t>(size, 0)), "byte"))
        .append("\r\n");
    out.append("Format:  ARJ\r\n\r\n");
    wrapped(out, "", "Varok cannot open ARJ archives: download it to see what it holds.", 0);
    return out;
}

FILE* archive_view_open(FILE* raw, const char* path, bool (*stop)(), const ArchiveBounds& bounds)
{
    int fd = fileno(raw);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return raw;
    ArchiveWants wants;
    wants.text = archive_text_shown;
    ArchiveContents contents = read_archive(fd, bounds, wants, stop);
    // A file of zero blocks reads as an empty tar; it is no archive to a caller.
    bool empty_tar =
        contents.count == 0 && contents.stop == ArchiveStop::none && contents.format.rfind("tar", 0) == 0;
    bool arj = !contents.is_archive && looks_arj(fd);
    if ((!contents.is_archive || empty_tar) && !arj) {
        std::rewind(raw);
        return raw;
    }
    std::string real = base_name(dosfs_relative_path(path));
    if (real.empty() && path)
        real = base_name(path);
    std::string text =
        arj ? arj_listing(real, st.st_size) : archive_listing(real, st.st_size, contents, bounds);
    UniqueFd memory(memfd_create("archive-listing", MFD_CLOEXEC));
    size_t written = 0;
    while (memory.valid() && written < text.size()) {
        ssize_t n = write(memory.get(), text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    FILE* listing = written == text.size() && lseek(memory.get(), 0, SEEK_SET) == 0
                        ? fdopen(memory.get(), "rb")
                        : nullptr;
    if (!listing) {
        std::rewind(raw);
        return raw;
    }
    memory.release();
    std::fclose(raw);
    return listing;
}
