// The in-memory DOS file system: path resolution, the directory search and
// FILE* streams over a node's bytes.
#include "host/mem_fs.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>

namespace {

constexpr uint8_t NEVER_FOUND = DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | 0x08;

struct ParsedPath {
    char drive;
    std::vector<std::string> parts;
};

bool has_drive(std::string_view path)
{
    return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

// Splits rest at backslashes onto parts, applying "." and "..".
void append_parts(std::vector<std::string>& parts, std::string_view rest)
{
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('\\', start);
        if (end == std::string_view::npos)
            end = rest.size();
        std::string_view part = rest.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        start = end + 1;
    }
}

// A DOS path against the current directory cwd ("X:\..."); empty when the
// path or the current directory is not a DOS path.
std::optional<ParsedPath> parse(std::string_view path, std::string_view cwd)
{
    if (path.empty() || !has_drive(cwd))
        return std::nullopt;
    char cwd_drive = static_cast<char>(std::toupper(static_cast<unsigned char>(cwd[0])));
    ParsedPath p{cwd_drive, {}};
    std::string_view rest = path;
    if (has_drive(path)) {
        p.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
        rest = path.substr(2);
    }
    if (rest.empty() || rest[0] != '\\') {
        if (p.drive == cwd_drive)
            append_parts(p.parts, cwd.substr(2));
    }
    append_parts(p.parts, rest);
    return p;
}

// A name as the 11 characters of a DOS directory entry, wildcards expanded:
// "*" fills the rest of its field with "?".
std::string fcb_form(std::string_view name)
{
    std::string out(11, ' ');
    size_t dot = name.rfind('.');
    std::string_view base = name.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    auto fill = [&](std::string_view field, size_t at, size_t width) {
        for (size_t i = 0; i < field.size() && i < width; ++i) {
            if (field[i] == '*') {
                for (size_t j = i; j < width; ++j)
                    out[at + j] = '?';
                return;
            }
            out[at + i] = static_cast<char>(std::toupper(static_cast<unsigned char>(field[i])));
        }
    };
    fill(base, 0, 8);
    fill(ext, 8, 3);
    return out;
}

int32_t reported_size(const MemNode& n)
{
    if (n.is_dir())
        return 0;
    auto size = n.reported_size >= 0 ? static_cast<uint64_t>(n.reported_size) : n.content.size();
    return static_cast<int32_t>(static_cast<uint32_t>(size));
}

}  // namespace

struct MemFs::Search {
    struct Entry {
        std::string name;
        uint8_t attr;
        int32_t size;
    };
    std::vector<Entry> entries;
    size_t next = 0;
};

// One open file: the node it reads or writes and the position in its bytes.
struct MemFs::Stream {
    MemFs* fs;
    std::shared_ptr<MemNode> node;
    size_t pos = 0;
    FILE* file = nullptr;
};

namespace {

ssize_t stream_read(void* cookie, char* buf, size_t size)
{
    auto* s = static_cast<MemFs::Stream*>(cookie);
    if (s->node->failing_reads > 0) {
        --s->node->failing_reads;
        errno = EIO;
        return -1;
    }
    const std::string& bytes = s->node->content;
    if (s->pos >= bytes.size())
        return 0;
    size_t n = std::min(size, bytes.size() - s->pos);
    std::memcpy(buf, bytes.data() + s->pos, n);
    s->pos += n;
    return static_cast<ssize_t>(n);
}

ssize_t stream_write(void* cookie, const char* buf, size_t size)
{
    auto* s = static_cast<MemFs::Stream*>(cookie);
    std::string& bytes = s->node->content;
    size_t room = s->pos < s->fs->write_limit ? s->fs->write_limit - s->pos : 0;
    size_t n = std::min(size, room);
    if (bytes.size() < s->pos + n)
        bytes.resize(s->pos + n, '\0');
    std::memcpy(bytes.data() + s->pos, buf, n);
    s->pos += n;
    if (n < size)
        errno = ENOSPC;
    return static_cast<ssize_t>(n);
}

int stream_seek(void* cookie, off64_t* offset, int whence)
{
    auto* s = static_cast<MemFs::Stream*>(cookie);
    off64_t base = whence == SEEK_SET   ? 0
                   : whence == SEEK_CUR ? static_cast<off64_t>(s->pos)
                                        : static_cast<off64_t>(s->node->content.size());
    off64_t target = base + *offset;
    if (target < 0) {
        errno = EINVAL;
        return -1;
    }
    s->pos = static_cast<size_t>(target);
    *offset = target;
    return 0;
}

int stream_close(void* cookie)
{
    auto* s = static_cast<MemFs::Stream*>(cookie);
    s->fs->stream_closed(s);
    delete s;
    return 0;
}

}  // namespace

bool dos_iequal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool dos_name_matches(std::string_view pattern, std::string_view name)
{
    std::string p = fcb_form(pattern);
    if (name == "." || name == "..")
        return p.compare(0, 8, "????????") == 0;
    std::string n = fcb_form(name);
    for (size_t i = 0; i < 11; ++i)
        if (p[i] != '?' && p[i] != n[i])
            return false;
    return true;
}

MemFs::MemFs() : drives_(26) { add_drive('A'); }

MemFs::~MemFs() { close_all(); }

MemNode& MemFs::add_drive(char letter)
{
    int index = std::toupper(static_cast<unsigned char>(letter)) - 'A';
    auto& root = drives_.at(static_cast<size_t>(index));
    if (!root) {
        root = std::make_shared<MemNode>();
        root->name = std::string(1, static_cast<char>('A' + index)) + ":";
        root->attr = DOS_ATTR_DIRECTORY;
    }
    return *root;
}

std::string MemFs::absolute(std::string_view path) const
{
    auto p = parse(path, current_dir);
    if (!p)
        return "";
    std::string out = std::string(1, p->drive) + ":\\";
    for (size_t i = 0; i < p->parts.size(); ++i)
        out += (i ? "\\" : "") + p->parts[i];
    return out;
}

std::shared_ptr<MemNode> MemFs::resolve(std::string_view path)
{
    auto p = parse(path, current_dir);
    if (!p)
        return nullptr;
    std::shared_ptr<MemNode> node = drives_[static_cast<size_t>(p->drive - 'A')];
    for (const auto& part : p->parts) {
        if (!node || !node->is_dir())
            return nullptr;
        std::shared_ptr<MemNode> next;
        for (const auto& child : node->children)
            if (dos_iequal(child->name, part))
                next = child;
        node = next;
    }
    return node;
}

// Walks the path, creating what is missing; the last part gets attr.
std::shared_ptr<MemNode> MemFs::add_path(std::string_view path, uint8_t attr, bool is_dir)
{
    auto p = parse(path, current_dir);
    if (!p || p->parts.empty()) {
        ADD_FAILURE() << "not a path below a drive: " << path;
        return std::make_shared<MemNode>();
    }
    add_drive(p->drive);
    std::shared_ptr<MemNode> node = drives_[static_cast<size_t>(p->drive - 'A')];
    for (size_t i = 0; i < p->parts.size(); ++i) {
        const std::string& part = p->parts[i];
        bool last = i + 1 == p->parts.size();
        if (part.size() > 12)
            ADD_FAILURE() << "not an 8.3 name: " << part;
        std::shared_ptr<MemNode> next;
        for (const auto& child : node->children)
            if (dos_iequal(child->name, part))
                next = child;
        if (!next) {
            next = std::make_shared<MemNode>();
            next->name = part;
            next->attr = last ? attr : DOS_ATTR_DIRECTORY;
            node->children.push_back(next);
        } else if (!last && !next->is_dir()) {
            ADD_FAILURE() << "a file stands where a directory should: " << path;
            return next;
        }
        node = next;
    }
    if (node->is_dir() != is_dir)
        ADD_FAILURE() << (is_dir ? "a file" : "a directory") << " already has this name: " << path;
    return node;
}

MemNode& MemFs::add_dir(std::string_view path, uint8_t attr)
{
    return *add_path(path, static_cast<uint8_t>(attr | DOS_ATTR_DIRECTORY), true);
}

MemNode& MemFs::add_file(std::string_view path, std::string_view content, uint8_t attr)
{
    auto node = add_path(path, attr, false);
    node->attr = attr;
    node->content = std::string(content);
    node->reported_size = -1;
    return *node;
}

MemNode* MemFs::find(std::string_view path) { return resolve(path).get(); }

std::string MemFs::content(std::string_view path)
{
    MemNode* n = find(path);
    if (!n || n->is_dir()) {
        ADD_FAILURE() << "no such file: " << path;
        return "";
    }
    return n->content;
}

int16_t MemFs::find_first(const char* pattern, uint8_t attr_mask, DosFind* find)
{
    find->search = nullptr;
    std::string_view pat(pattern);
    size_t cut = pat.rfind('\\');
    if (cut == std::string_view::npos)
        cut = has_drive(pat) ? 1 : std::string_view::npos;
    std::string_view wildcard = cut == std::string_view::npos ? pat : pat.substr(cut + 1);
    std::string dir = cut == std::string_view::npos ? "" : std::string(pat.substr(0, cut + 1));
    auto node = dir.empty() ? resolve(current_dir) : resolve(dir);
    if (!node || !node->is_dir() || wildcard.empty())
        return DOS_PATH_NOT_FOUND;

    auto search = std::make_unique<Search>();
    bool root = node->name.size() == 2 && node->name[1] == ':';
    if (dot_entries && !root && (attr_mask & DOS_ATTR_DIRECTORY)) {
        for (const char* dot : {".", ".."})
            if (dos_name_matches(wildcard, dot))
                search->entries.push_back({dot, DOS_ATTR_DIRECTORY, 0});
    }
    for (const auto& child : node->children) {
        if (child->attr & NEVER_FOUND)
            continue;
        if (child->is_dir() && !(attr_mask & DOS_ATTR_DIRECTORY))
            continue;
        if (dos_name_matches(wildcard, child->name))
            search->entries.push_back({child->name, child->attr, reported_size(*child)});
    }
    if (search->entries.empty())
        return DOS_NO_MORE_FILES;
    find->search = search.get();
    searches_.insert(search.release());
    return find_next(find);
}

int16_t MemFs::find_next(DosFind* find)
{
    auto* s = static_cast<Search*>(find->search);
    if (!s)
        return DOS_NO_MORE_FILES;
    if (!searches_.count(s)) {
        ADD_FAILURE() << "find_next on a search that is not open";
        return DOS_NO_MORE_FILES;
    }
    if (s->next >= s->entries.size())
        return DOS_NO_MORE_FILES;
    const auto& e = s->entries[s->next++];
    std::snprintf(find->name, sizeof find->name, "%s", e.name.c_str());
    find->attrib = e.attr;
    find->size = e.size;
    return 0;
}

void MemFs::find_close(DosFind* find)
{
    auto* s = static_cast<Search*>(find->search);
    find->search = nullptr;
    if (!s)
        return;
    if (!searches_.erase(s)) {
        ADD_FAILURE() << "find_close on a search that is not open";
        return;
    }
    delete s;
}

FILE* MemFs::open(const char* path, const char* mode)
{
    std::string_view m(mode);
    if (m != "rb" && m != "wb") {
        ADD_FAILURE() << "open mode other than rb or wb: " << mode;
        return nullptr;
    }
    auto node = resolve(path);
    if (m == "rb" && (!node || node->is_dir()))
        return nullptr;
    if (m == "wb") {
        if (node && (node->is_dir() || (node->attr & DOS_ATTR_READ_ONLY)))
            return nullptr;
        if (!node) {
            std::string full = absolute(path);
            size_t cut = full.rfind('\\');
            auto parent = full.empty() ? nullptr : resolve(full.substr(0, cut + 1));
            if (!parent || !parent->is_dir())
                return nullptr;
            node = std::make_shared<MemNode>();
            node->name = full.substr(cut + 1);
            node->attr = DOS_ATTR_ARCHIVE;
            parent->children.push_back(node);
        }
        node->content.clear();
        node->reported_size = -1;
    }
    auto* s = new Stream{this, node, 0, nullptr};
    cookie_io_functions_t io{};
    io.read = stream_read;
    io.write = m == "wb" ? stream_write : nullptr;
    io.seek = stream_seek;
    io.close = stream_close;
    FILE* f = fopencookie(s, mode, io);
    if (!f) {
        delete s;
        return nullptr;
    }
    s->file = f;
    streams_.insert(s);
    return f;
}

void MemFs::close_all()
{
    for (Search* s : searches_)
        delete s;
    searches_.clear();
    // Each stream's close removes it from the set; what the module wrote
    // last is flushed into the file on the way.
    for (Stream* s : std::set<Stream*>(streams_))
        std::fclose(s->file);
}
