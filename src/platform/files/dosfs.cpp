// The DOS view of Linux folders.
//
// Each mapped drive holds one descriptor of its folder, opened when it is
// mapped; every path on the drive resolves from that descriptor and never
// leaves it: openat2 with RESOLVE_BENEATH where the kernel allows it, else a
// walk that opens one component at a time with O_NOFOLLOW and expands links
// itself under the same rules. A path without a drive resolves the same way
// beneath the current directory.
//
// A folder's view is computed from its names alone, so it is the same on
// every call for the same names: dot-names are hidden and left out, a name
// that is valid 8.3 once upper-cased keeps that form (of names that collide,
// the first in bytewise order), and every other name gets a FAT-style alias
// numbered in bytewise order of the real names, never equal to a name that
// fits. A DOS path resolves through the view of each folder on the way. Only
// folders and regular files are ever returned or opened; a link counts as its
// target when that lies beneath the drive and is not the folder itself or one
// of its ancestors, and as absent otherwise.
//
// Views are kept for reuse (at most MAX_KEPT_VIEWS folders and
// MAX_KEPT_NAMES names, least recently used out), each under its folder's
// device and inode and its change and modify times: adding, removing or
// renaming an entry moves both times, so a kept view is the one a fresh read
// would give. A folder changed within DOSFS_SETTLE_TIME of its read is not
// kept, since a change in the same tick of the file system's clock may leave
// its times as they were. Only names and aliases are kept: what an entry is,
// its size and read-only bit, and where a link leads are looked at afresh on
// every search, and every open resolves beneath the drive and checks the
// file's type then, so nothing kept decides what is opened. A folder of more
// than DOSFS_MAX_FOLDER_ENTRIES entries shows only the first that many the
// system hands out (in its order, not ours), aliases numbered among those.
//
// The host may install a stop check. It is asked before each folder's view,
// every STOP_CHECK_EVERY entries while a folder is read or its matches are
// classified, and by each find next; once it says the session is over,
// searches find nothing and opens fail, so that the browser soon reaches its
// next key read, where the host ends the session.
#include "platform/files/dosfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files/dosfs_internal.h"
#include "platform/unique_fd.h"

namespace {

// DOS error codes, as find first and find next report them.
constexpr int16_t DOS_PATH_NOT_FOUND = 3;
constexpr int16_t DOS_NO_MORE_FILES = 18;

constexpr int MAX_LINKS = 40;         // as the kernel's own limit
constexpr int OPENAT2_ATTEMPTS = 64;  // EAGAIN means a rename raced the lookup
constexpr unsigned MAX_ALIAS_NUMBER = 999999;
constexpr size_t MAX_KEPT_VIEWS = 512;     // the browser's tree holds at most 500 folders
constexpr size_t MAX_KEPT_NAMES = 200000;  // ten folders at the entry cap, a few tens of MB
constexpr size_t STOP_CHECK_EVERY = 1024;  // entries between two looks at the stop check

struct Drive {
    UniqueFd fd;
    std::string base;  // absolute path of the folder, for programs given real paths
};

std::array<Drive, 26> drives;
DosResolver resolver = DosResolver::kernel;
bool (*stop_check)() = nullptr;
DosfsReads reads;

// True once the host's stop check says the session is over.
bool stopped() { return stop_check && stop_check(); }

// Where a path resolves from: a drive's folder, or the current directory.
struct Root {
    int fd = AT_FDCWD;
    const Drive* drive = nullptr;  // null for the current directory
};

using FileId = std::pair<dev_t, ino_t>;

FileId id_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string join(const std::string& rel, const std::string& name)
{
    return rel.empty() ? name : rel + '/' + name;
}

// ---------------------------------------------------------------------------
// Resolution beneath a root.

// Pushes the components of a link target onto the walk's stack, first on top.
void push_components(std::vector<std::string>& todo, std::string_view path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos)
            slash = path.size();
        if (slash > start)
            parts.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
}

// Reads the link name in dir; false with errno set when it cannot.
bool read_link(int dir, const std::string& name, std::string& target)
{
    target.resize(PATH_MAX);
    ssize_t n = readlinkat(dir, name.c_str(), target.data(), target.size());
    if (n < 0)
        return false;
    if (static_cast<size_t>(n) >= target.size()) {
        errno = ENAMETOOLONG;
        return false;
    }
    target.resize(static_cast<size_t>(n));
    return true;
}

// Opens rel beneath root one component at a time, as RESOLVE_BENEATH does:
// the kernel follows no link here (every open has O_NOFOLLOW); links are read
// and expanded in place, and an absolute target or a ".." above root fails.
int walk_beneath(int root, const std::string& rel, int flags)
{
    std::vector<std::string> todo;
    push_components(todo, rel);
    std::vector<UniqueFd> dirs;
    int links = 0;
    auto current = [&] { return dirs.empty() ? root : dirs.back().get(); };
    while (!todo.empty()) {
        std::string name = std::move(todo.back());
        todo.pop_back();
        if (name == ".")
            continue;
        if (name == "..") {
            if (dirs.empty()) {
                errno = EXDEV;
                return -1;
            }
            dirs.pop_back();
            continue;
        }
        struct stat st;
        if (fstatat(current(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return -1;
        if (S_ISLNK(st.st_mode)) {
            std::string target;
            if (++links > MAX_LINKS) {
                errno = ELOOP;
                return -1;
            }
            if (!read_link(current(), name, target))
                return -1;
            if (target.empty() || target[0] == '/') {
                errno = EXDEV;
                return -1;
            }
            push_components(todo, target);
            continue;
        }
        if (todo.empty())
            return openat(current(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
        UniqueFd next(openat(current(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid())
            return -1;
        dirs.push_back(std::move(next));
    }
    return openat(current(), ".", flags | O_CLOEXEC);
}

// openat2 beneath root; -1 with errno as the kernel left it.
int openat2_beneath(int root, const char* rel, int flags)
{
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0; attempt < OPENAT2_ATTEMPTS; ++attempt) {
        long fd = syscall(SYS_openat2, root, rel, &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN)
            return static_cast<int>(fd);
    }
    return -1;
}

// Opens rel (real names joined by '/', empty for root itself) strictly
// beneath root. Where the kernel lacks openat2 or a sandbox refuses it, the
// walk takes over for good; it also serves paths too long for one syscall.
int open_beneath(int root, const std::string& rel, int flags)
{
    if (resolver == DosResolver::kernel) {
        int fd = openat2_beneath(root, rel.empty() ? "." : rel.c_str(), flags);
        if (fd >= 0)
            return fd;
        if (errno == ENOSYS || errno == EPERM)
            resolver = DosResolver::walk;
        else if (errno != ENAMETOOLONG && errno != EAGAIN)
            return -1;
    }
    return walk_beneath(root, rel, flags);
}

// ---------------------------------------------------------------------------
// Names.

bool is_dos_char(char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return c != '\0' && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// The name upper-cased when that is a valid 8.3 name; empty otherwise.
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
        char c = upper(name[i]);
        if (i != dot && !is_dos_char(c))
            return {};
        out += c;
    }
    return out;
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
        char u = upper(c);
        out += is_dos_char(u) ? u : '_';
    }
    return out;
}

// The first free alias BASE~N.EXT for a name; counting goes on per basis, so
// a folder of many similar names costs one set look-up each.
std::string make_alias(std::string_view name, std::set<std::string>& taken,
                       std::map<std::string, unsigned>& next_number)
{
    size_t dot = name.rfind('.');
    std::string base = alias_part(name.substr(0, dot), 8);
    std::string ext = dot == std::string_view::npos ? "" : alias_part(name.substr(dot + 1), 3);
    if (base.empty())
        base = "_";
    unsigned& n = next_number[base.substr(0, 6) + '.' + ext];
    while (++n <= MAX_ALIAS_NUMBER) {
        std::string suffix = "~" + std::to_string(n);
        std::string alias = base.substr(0, 8 - suffix.size()) + suffix;
        if (!ext.empty())
            alias += '.' + ext;
        if (taken.insert(alias).second)
            return alias;
    }
    return {};
}

// One entry of a folder's view.
struct ViewName {
    std::string dos;
    std::string real;
};

// A folder's entries sorted by DOS name; shared, so that a view in use
// outlives its place among the kept ones.
using View = std::vector<ViewName>;
using ViewPtr = std::shared_ptr<const View>;

bool same_time(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The views of recently read folders, most recently used first.
class ViewCache {
public:
    // The view kept for the folder st describes, unless the folder has
    // changed since (then the old view is dropped); null when none is kept.
    ViewPtr find(const struct stat& st)
    {
        auto it = index_.find(id_of(st));
        if (it == index_.end())
            return nullptr;
        Kept& kept = *it->second;
        if (!same_time(kept.ctime, st.st_ctim) || !same_time(kept.mtime, st.st_mtim)) {
            erase(it);
            return nullptr;
        }
        order_.splice(order_.begin(), order_, it->second);
        return kept.view;
    }

    // Keeps view as the folder st describes, dropping the least recently
    // used views beyond the bounds.
    void store(const struct stat& st, ViewPtr view)
    {
        if (auto it = index_.find(id_of(st)); it != index_.end())
            erase(it);
        names_ += view->size();
        order_.push_front({id_of(st), st.st_ctim, st.st_mtim, std::move(view)});
        index_[id_of(st)] = order_.begin();
        while (order_.size() > 1 && (order_.size() > MAX_KEPT_VIEWS || names_ > MAX_KEPT_NAMES))
            erase(index_.find(order_.back().id));
    }

    void clear()
    {
        index_.clear();
        order_.clear();
        names_ = 0;
    }

private:
    struct Kept {
        FileId id;
        struct timespec ctime;
        struct timespec mtime;
        ViewPtr view;
    };

    void erase(std::map<FileId, std::list<Kept>::iterator>::iterator it)
    {
        names_ -= it->second->view->size();
        order_.erase(it->second);
        index_.erase(it);
    }

    std::list<Kept> order_;
    std::map<FileId, std::list<Kept>::iterator> index_;
    size_t names_ = 0;
};

ViewCache view_cache;

// Reads the names of the folder open at dir, dot-names left out, at most
// DOSFS_MAX_FOLDER_ENTRIES of them; false when it cannot be read or the
// session ended meanwhile.
bool read_names(int dir, std::vector<std::string>& names)
{
    int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::unique_ptr<DIR, int (*)(DIR*)> stream(fdopendir(fd), closedir);
    if (!stream) {
        ::close(fd);
        return false;
    }
    ++reads.folders;
    size_t count = 0;
    while (count < DOSFS_MAX_FOLDER_ENTRIES) {
        errno = 0;
        const dirent* entry = readdir(stream.get());
        if (!entry)
            return errno == 0;  // a read cut short is no view to keep
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        ++count;
        ++reads.entries;
        if (count % STOP_CHECK_EVERY == 0 && stopped())
            return false;
        if (name[0] != '.')
            names.emplace_back(name);
    }
    return true;
}

// Reads the folder open at dir and gives each name its DOS name; null when
// it cannot be read.
ViewPtr read_view(int dir)
{
    std::vector<std::string> names;
    if (!read_names(dir, names))
        return nullptr;
    std::sort(names.begin(), names.end());
    std::vector<std::string> dos = dosfs_short_names(names);
    auto view = std::make_shared<View>();
    view->reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        if (!dos[i].empty())
            view->push_back({std::move(dos[i]), std::move(names[i])});
    }
    std::sort(view->begin(), view->end(), [](const ViewName& a, const ViewName& b) { return a.dos < b.dos; });
    return view;
}

// Whether the folder's last change lies far enough before now that any later
// change gives it another change time. Only the change time counts here: it
// moves with every change and cannot be set back, unlike the modify time.
bool settled(const struct stat& st, struct timespec now)
{
    constexpr long NS_PER_SECOND = 1000000000;
    const long long settle = std::chrono::nanoseconds(DOSFS_SETTLE_TIME).count();
    now.tv_sec -= static_cast<time_t>(settle / NS_PER_SECOND);
    now.tv_nsec -= static_cast<long>(settle % NS_PER_SECOND);
    if (now.tv_nsec < 0) {
        now.tv_nsec += NS_PER_SECOND;
        --now.tv_sec;
    }
    return std::pair(st.st_ctim.tv_sec, st.st_ctim.tv_nsec) < std::pair(now.tv_sec, now.tv_nsec);
}

// The view of the folder open at dir, which st describes as it was before
// the folder was read: the kept one while the folder is unchanged, else
// read afresh (and kept once the folder has settled). Null when it cannot
// be read or the session is over.
ViewPtr folder_view(int dir, const struct stat& st)
{
    if (stopped())
        return nullptr;
    if (ViewPtr kept = view_cache.find(st))
        return kept;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    ViewPtr view = read_view(dir);
    if (view && settled(st, now))
        view_cache.store(st, view);
    return view;
}

const ViewName* find_name(const View& view, const std::string& dos)
{
    auto it = std::lower_bound(view.begin(), view.end(), dos,
                               [](const ViewName& e, const std::string& key) { return e.dos < key; });
    return it != view.end() && it->dos == dos ? &*it : nullptr;
}

// ---------------------------------------------------------------------------
// DOS paths.

// A DOS path taken apart: where it starts, its folders and its last
// component, all upper-cased.
struct DosPath {
    Root root;
    std::vector<std::string> dirs;
    std::string last;
};

// Splits "X:\A\B\NAME" or "NAME"; false for an unmapped drive, an empty
// component or no last component.
bool parse_dos_path(const char* text, DosPath& path)
{
    if (!text)
        return false;
    std::string_view rest(text);
    if (rest.size() >= 2 && rest[1] == ':') {
        char letter = upper(rest[0]);
        if (letter < 'A' || letter > 'Z' || !drives[letter - 'A'].fd.valid())
            return false;
        const Drive& drive = drives[letter - 'A'];
        path.root = {drive.fd.get(), &drive};
        rest.remove_prefix(2);
    }
    if (!rest.empty() && rest[0] == '\\')
        rest.remove_prefix(1);
    std::vector<std::string> parts;
    while (true) {
        size_t sep = rest.find('\\');
        std::string part(rest.substr(0, sep));
        if (part.empty())
            return false;
        std::transform(part.begin(), part.end(), part.begin(), upper);
        parts.push_back(std::move(part));
        if (sep == std::string_view::npos)
            break;
        rest.remove_prefix(sep + 1);
    }
    path.last = std::move(parts.back());
    parts.pop_back();
    path.dirs = std::move(parts);
    return true;
}

// A folder reached through a DOS path: its descriptor, its real path beneath
// the root, and the identities of it and its ancestors (a link back to one
// of them would make the tree endless, so such a link counts as absent).
struct Folder {
    Root root;
    UniqueFd fd;
    std::string rel;
    std::vector<FileId> chain;
};

bool in_chain(const Folder& folder, const struct stat& st)
{
    return std::find(folder.chain.begin(), folder.chain.end(), id_of(st)) != folder.chain.end();
}

// Steps into the folder's entry real, leaving its stat in st; false unless
// that is a folder beneath the root other than the folder itself or one of
// its ancestors. A folder is held by an O_PATH descriptor: one whose view is
// kept is never opened for reading.
bool enter(Folder& folder, const std::string& real, struct stat& st)
{
    std::string rel = join(folder.rel, real);
    UniqueFd fd(open_beneath(folder.root.fd, rel, O_PATH | O_DIRECTORY));
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || in_chain(folder, st))
        return false;
    folder.fd = std::move(fd);
    folder.rel = std::move(rel);
    folder.chain.push_back(id_of(st));
    return true;
}

// Opens the folder that the path's folder components name and gives its
// view; each folder on the way is matched through its own view.
bool open_folder(const DosPath& path, Folder& folder, ViewPtr& view)
{
    folder.root = path.root;
    folder.fd = UniqueFd(open_beneath(path.root.fd, "", O_PATH | O_DIRECTORY));
    struct stat st;
    if (!folder.fd.valid() || fstat(folder.fd.get(), &st) != 0)
        return false;
    folder.chain.push_back(id_of(st));
    view = folder_view(folder.fd.get(), st);
    for (const std::string& dos : path.dirs) {
        const ViewName* entry = view ? find_name(*view, dos) : nullptr;
        if (!entry || !enter(folder, entry->real, st))
            return false;
        view = folder_view(folder.fd.get(), st);
    }
    return view != nullptr;
}

// The real path beneath its root of the regular file a DOS path names.
bool resolve_file(const char* dos_path, Folder& folder, std::string& rel)
{
    DosPath path;
    ViewPtr view;
    if (!parse_dos_path(dos_path, path) || !open_folder(path, folder, view))
        return false;
    const ViewName* entry = find_name(*view, path.last);
    if (!entry)
        return false;
    rel = join(folder.rel, entry->real);
    UniqueFd probe(open_beneath(folder.root.fd, rel, O_PATH));
    struct stat st;
    return probe.valid() && fstat(probe.get(), &st) == 0 && S_ISREG(st.st_mode);
}

// ---------------------------------------------------------------------------
// Directory search.

struct Found {
    char name[13];
    uint8_t attrib;
    int32_t size;
};

// A search in progress: every match, classified when the search started.
struct Search {
    std::vector<Found> found;
    size_t next = 0;
};

// A name in the FCB form DOS matches against: 8 + 3 characters, padded with
// spaces; in a pattern '*' fills the rest of its field with '?'.
std::array<char, 11> fcb_form(std::string_view name)
{
    std::array<char, 11> fcb;
    fcb.fill(' ');
    size_t dot = name.find('.');
    auto fill = [&](std::string_view part, size_t first, size_t width) {
        for (size_t i = 0; i < part.size() && i < width; ++i) {
            if (part[i] == '*') {
                std::fill(fcb.begin() + static_cast<long>(first + i),
                          fcb.begin() + static_cast<long>(first + width), '?');
                return;
            }
            fcb[first + i] = upper(part[i]);
        }
    };
    fill(name.substr(0, dot), 0, 8);
    if (dot != std::string_view::npos)
        fill(name.substr(dot + 1), 8, 3);
    return fcb;
}

// '?' matches any character, the padding included, so "*.*" matches a name
// without an extension and "A?" matches "A"; "*" alone, as in DOS, matches
// only names without an extension.
bool fcb_matches(const std::array<char, 11>& pattern, const std::string& name)
{
    std::array<char, 11> fcb = fcb_form(name);
    for (size_t i = 0; i < fcb.size(); ++i) {
        if (pattern[i] != '?' && pattern[i] != fcb[i])
            return false;
    }
    return true;
}

// The attribute byte and size of a view entry; false when it counts as
// absent: neither folder nor regular file, a link that leaves the drive,
// dangles or loops, or a folder that is its own ancestor.
bool classify(const Folder& folder, const std::string& real, uint8_t& attrib, int32_t& size)
{
    struct stat st;
    if (fstatat(folder.fd.get(), real.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISLNK(st.st_mode)) {
        UniqueFd target(open_beneath(folder.root.fd, join(folder.rel, real), O_PATH));
        if (!target.valid() || fstat(target.get(), &st) != 0)
            return false;
    }
    if (S_ISDIR(st.st_mode)) {
        attrib = DOS_ATTR_DIRECTORY;
        size = 0;
        return !in_chain(folder, st);
    }
    if (!S_ISREG(st.st_mode))
        return false;
    attrib = DOS_ATTR_ARCHIVE;
    if (faccessat(folder.fd.get(), real.c_str(), W_OK, AT_EACCESS) != 0)
        attrib |= DOS_ATTR_READ_ONLY;
    // The module keeps sizes in 32 bits; larger files show as the largest.
    size = st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
    return true;
}

// ---------------------------------------------------------------------------
// Opening files.

// Turns a descriptor of a regular file into a blocking stdio stream; any
// other kind of file is closed and refused.
FILE* regular_stream(UniqueFd fd, const char* mode)
{
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    int flags = fcntl(fd.get(), F_GETFL);
    if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return nullptr;
    FILE* stream = fdopen(fd.get(), mode);
    if (stream)
        fd.release();
    return stream;
}

FILE* open_for_reading(const char* dos_path)
{
    Folder folder;
    std::string rel;
    if (!resolve_file(dos_path, folder, rel))
        return nullptr;
    // Non-blocking, so that a FIFO swapped in after the check cannot hang us.
    return regular_stream(UniqueFd(open_beneath(folder.root.fd, rel, O_RDONLY | O_NONBLOCK | O_NOCTTY)),
                          "rb");
}

// Creates or truncates a regular file; an existing entry keeps its real name
// (so an alias names its long file), a new one is created under its 8.3 name.
// A link at the last component is never followed.
FILE* open_for_writing(const char* dos_path)
{
    DosPath path;
    Folder folder;
    ViewPtr view;
    if (!parse_dos_path(dos_path, path) || !open_folder(path, folder, view))
        return nullptr;
    const ViewName* entry = find_name(*view, path.last);
    std::string name = entry ? entry->real : fitting_name(path.last);
    if (name.empty())
        return nullptr;
    struct stat st;
    if (fstatat(folder.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
        return nullptr;
    UniqueFd fd(openat(folder.fd.get(), name.c_str(),
                       O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    // Truncated only once it is known to be a regular file.
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd.get(), 0) != 0)
        return nullptr;
    return regular_stream(std::move(fd), "wb");
}

std::string current_directory()
{
    std::string dir(PATH_MAX, '\0');
    if (!getcwd(dir.data(), dir.size()))
        return {};
    dir.resize(std::strlen(dir.c_str()));
    return dir;
}

}  // namespace

void dosfs_set_resolver(DosResolver chosen) { resolver = chosen; }

DosfsReads dosfs_reads() { return reads; }

void dosfs_set_stop_check(bool (*over)()) { stop_check = over; }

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

bool dosfs_map_drive(char letter, const std::string& dir, std::string& error)
{
    char l = upper(letter);
    if (l != 'A' && (l < 'C' || l > 'Z')) {
        error = std::string("drive ") + letter + ": only A and C to Z can be mapped";
        return false;
    }
    UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        error = std::string("drive ") + l + ": " + dir + ": " + std::strerror(errno) +
                " (expected a readable folder)";
        return false;
    }
    char* real = realpath(dir.c_str(), nullptr);
    if (!real) {
        error = std::string("drive ") + l + ": " + dir + ": " + std::strerror(errno);
        return false;
    }
    drives[l - 'A'].fd = std::move(fd);
    drives[l - 'A'].base = real;
    std::free(real);
    return true;
}

void dosfs_unmap_all()
{
    for (Drive& drive : drives) {
        drive.fd.reset();
        drive.base.clear();
    }
    view_cache.clear();
}

// Reads and classifies every match at once, so a search holds no descriptor
// and the module may nest searches as deep as its tree goes. "." and ".."
// are never returned. The state is freed when the search runs out.
int16_t dosfs_find_first(const char* pattern, uint8_t attr_mask, DosFind* find)
{
    if (!find)
        return DOS_PATH_NOT_FOUND;
    find->search = nullptr;  // whatever was there is not ours to free
    DosPath path;
    Folder folder;
    ViewPtr view;
    if (!parse_dos_path(pattern, path) || !open_folder(path, folder, view))
        return DOS_PATH_NOT_FOUND;
    const std::array<char, 11> wanted = fcb_form(path.last);
    auto search = std::make_unique<Search>();
    size_t classified = 0;
    for (const ViewName& entry : *view) {
        Found found{};
        if (entry.dos.size() >= sizeof found.name || !fcb_matches(wanted, entry.dos))
            continue;
        if (++classified % STOP_CHECK_EVERY == 0 && stopped())
            return DOS_NO_MORE_FILES;
        if (!classify(folder, entry.real, found.attrib, found.size))
            continue;
        if ((found.attrib & DOS_ATTR_DIRECTORY) && !(attr_mask & DOS_ATTR_DIRECTORY))
            continue;
        std::memcpy(found.name, entry.dos.c_str(), entry.dos.size() + 1);
        search->found.push_back(found);
    }
    find->search = search.release();
    return dosfs_find_next(find);
}

int16_t dosfs_find_next(DosFind* find)
{
    if (!find || !find->search)
        return DOS_NO_MORE_FILES;
    auto* search = static_cast<Search*>(find->search);
    if (search->next >= search->found.size() || stopped()) {
        dosfs_find_close(find);
        return DOS_NO_MORE_FILES;
    }
    const Found& found = search->found[search->next++];
    std::memcpy(find->name, found.name, sizeof find->name);
    find->attrib = found.attrib;
    find->size = found.size;
    return 0;
}

void dosfs_find_close(DosFind* find)
{
    if (!find)
        return;
    delete static_cast<Search*>(find->search);
    find->search = nullptr;
}

FILE* dosfs_open(const char* path, const char* mode)
{
    if (!mode)
        return nullptr;
    std::string_view m(mode);
    if (m == "rb")
        return open_for_reading(path);
    if (m == "wb")
        return open_for_writing(path);
    return nullptr;
}

// Programs reopen the path themselves, so one longer than the system takes
// counts as not resolving.
std::string dosfs_real_path(const char* dos_path)
{
    Folder folder;
    std::string rel;
    if (!resolve_file(dos_path, folder, rel))
        return {};
    std::string base = folder.root.drive ? folder.root.drive->base : current_directory();
    if (base.empty())
        return {};
    std::string full = base.back() == '/' ? base + rel : base + '/' + rel;
    return full.size() < PATH_MAX ? full : std::string();
}
