// The DOS view of Linux folders: DOS paths, directory search and open.
//
// Each mapped drive holds one descriptor of its folder, opened when it is
// mapped; every path on the drive resolves from that descriptor and never
// leaves it (beneath.h). A path without a drive resolves the same way
// beneath the current directory. A DOS path resolves through the view of
// each folder on the way (folder_views.h, with the names of short_names.h).
// Only folders and regular files are ever returned or opened; a link counts
// as its target when that lies beneath the drive and is not the folder
// itself or one of its ancestors, and as absent otherwise. What an entry
// is and where a link leads are looked at afresh on every search, a file's
// size and read-only bit on every search for files (a search that includes
// folders takes them as last found), and every open resolves beneath the
// drive and checks the file's type then, so nothing kept decides what is
// opened.
//
// On the drives C to Z the sysop's hidden names are absent as if they were
// not there: left out of every view, and a link that lands at or beneath
// one counts as absent too. The work folder (A:) and paths without a drive
// hide nothing.
//
// Once the host's stop check says the session is over, searches find
// nothing and opens fail, so that the browser soon reaches its next key
// read, where the host ends the session.
#include "platform/files/dosfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files/beneath.h"
#include "platform/files/dosfs_internal.h"
#include "platform/files/folder_views.h"
#include "platform/files/short_names.h"
#include "platform/platform_state.h"
#include "platform/unique_fd.h"

namespace {

// DOS error codes, as find first and find next report them.
constexpr int16_t DOS_PATH_NOT_FOUND = 3;
constexpr int16_t DOS_NO_MORE_FILES = 18;

auto& drives = platform.drives;  // A: to Z:

// The host's files list, shown at every root of C: to Z: (null: none).
auto& virtual_file = platform.virtual_file;

// Where a path resolves from: a drive's folder, or the current directory.
struct Root {
    int fd = AT_FDCWD;
    const Drive* drive = nullptr;  // null for the current directory

    bool hiding() const { return drive && drive->hiding && hides_names(); }
};

using FileId = std::pair<dev_t, ino_t>;

FileId id_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

std::string join(const std::string& rel, const std::string& name)
{
    return rel.empty() ? name : rel + '/' + name;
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
        char letter = dos_upper(rest[0]);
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
        std::transform(part.begin(), part.end(), part.begin(), dos_upper);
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

// Whether what fd holds lies at or beneath a hidden name of its drive: its
// path, as the kernel tells it, is checked name by name below the drive's
// folder (every name of it, should it no longer lie below that folder).
// Absent too when the path cannot be told.
bool path_hidden(const Root& root, int fd)
{
    char buf[PATH_MAX];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), buf, sizeof buf);
    if (n <= 0 || size_t(n) >= sizeof buf)
        return true;
    std::string_view path(buf, size_t(n));
    const std::string& base = root.drive->base;
    if (base != "/" && path.substr(0, base.size()) == base &&
        (path.size() == base.size() || path[base.size()] == '/'))
        path.remove_prefix(base.size());
    while (!path.empty()) {
        size_t end = path.find('/');
        std::string name(path.substr(0, end));
        if (!name.empty() && is_hidden_name(name))
            return true;
        path = end == std::string_view::npos ? std::string_view() : path.substr(end + 1);
    }
    return false;
}

// Whether the folder's entry real, opened as fd, is a way to a hidden
// name: an entry that is no link and the very file opened lies in a folder
// already checked under a name its view shows; anything else (a link, or an
// entry swapped meanwhile) is checked by its path.
bool reaches_hidden(const Folder& folder, const std::string& real, int fd)
{
    if (!folder.root.hiding())
        return false;
    struct stat entry, opened;
    if (fstatat(folder.fd.get(), real.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(entry.st_mode) &&
        fstat(fd, &opened) == 0 && id_of(entry) == id_of(opened))
        return false;
    return path_hidden(folder.root, fd);
}

// Steps into the folder's entry real, leaving its stat in st; false unless
// that is a folder beneath the root other than the folder itself or one of
// its ancestors. A folder is held by an O_PATH descriptor: one whose view is
// kept is never opened for reading.
bool enter(Folder& folder, const std::string& real, struct stat& st)
{
    std::string rel = join(folder.rel, real);
    UniqueFd fd(open_beneath(folder.root.fd, rel, O_PATH | O_DIRECTORY));
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || in_chain(folder, st) ||
        reaches_hidden(folder, real, fd.get()))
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
    view = folder_view(folder.fd.get(), st, path.root.hiding());
    for (const std::string& dos : path.dirs) {
        const ViewEntry* entry = view ? find_name(*view, dos) : nullptr;
        if (!entry || !enter(folder, std::string(view->real(*entry)), st))
            return false;
        view = folder_view(folder.fd.get(), st, path.root.hiding());
    }
    return view != nullptr;
}

// The regular file a DOS path names: its folder, and its real name there.
bool resolve_file(const char* dos_path, Folder& folder, std::string& real)
{
    DosPath path;
    ViewPtr view;
    if (!parse_dos_path(dos_path, path) || !open_folder(path, folder, view))
        return false;
    const ViewEntry* entry = find_name(*view, path.last);
    if (!entry)
        return false;
    real = std::string(view->real(*entry));
    UniqueFd probe(open_beneath(folder.root.fd, join(folder.rel, real), O_PATH));
    struct stat st;
    return probe.valid() && fstat(probe.get(), &st) == 0 && S_ISREG(st.st_mode) &&
           !reaches_hidden(folder, real, probe.get());
}

// The drive letter of a root, or 0 for the current directory.
char letter_of(const Root& root)
{
    return root.drive ? static_cast<char>('A' + (root.drive - drives.data())) : 0;
}

// Whether a DOS path names the virtual files list: its name at the root of
// a drive C to Z that has no real entry of that name.
bool names_virtual_file(const char* dos_path, char& letter)
{
    DosPath path;
    if (!virtual_file || !parse_dos_path(dos_path, path) || !path.dirs.empty() ||
        path.last != virtual_file->name)
        return false;
    letter = letter_of(path.root);
    if (letter < 'C')
        return false;
    Folder folder;
    ViewPtr view;
    return open_folder(path, folder, view) && find_name(*view, path.last) == nullptr;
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
            fcb[first + i] = dos_upper(part[i]);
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
bool fcb_matches(const std::array<char, 11>& pattern, std::string_view name)
{
    std::array<char, 11> fcb = fcb_form(name);
    for (size_t i = 0; i < fcb.size(); ++i) {
        if (pattern[i] != '?' && pattern[i] != fcb[i])
            return false;
    }
    return true;
}

// What a view entry is, in st (a link's target, for a link that stays on
// the drive); false when it counts as absent: neither folder nor regular
// file, a link that leaves the drive, dangles or loops, or a folder that is
// its own ancestor. plain_file tells whether the entry itself, not a link,
// is a regular file.
bool look_at(const Folder& folder, const std::string& real, struct stat& st, bool& plain_file)
{
    plain_file = false;
    if (fstatat(folder.fd.get(), real.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    plain_file = S_ISREG(st.st_mode);
    if (S_ISLNK(st.st_mode)) {
        UniqueFd target(open_beneath(folder.root.fd, join(folder.rel, real), O_PATH));
        if (!target.valid() || fstat(target.get(), &st) != 0 ||
            (folder.root.hiding() && path_hidden(folder.root, target.get())))
            return false;
    }
    if (S_ISDIR(st.st_mode))
        return !in_chain(folder, st);
    return S_ISREG(st.st_mode);
}

// The attribute byte and size of a view entry; false when it counts as
// absent (look_at).
bool classify(const Folder& folder, const std::string& real, uint8_t& attrib, int32_t& size, bool& plain_file)
{
    struct stat st;
    if (!look_at(folder, real, st, plain_file))
        return false;
    if (S_ISDIR(st.st_mode)) {
        attrib = DOS_ATTR_DIRECTORY;
        size = 0;
        return true;
    }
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

// The files list's real file, opened as any file is.
FILE* open_virtual_file(char letter)
{
    std::string real;
    int64_t size = 0;
    if (!virtual_file->ready(letter, real, size))
        return nullptr;
    return regular_stream(
        UniqueFd(open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)), "rb");
}

FILE* open_for_reading(const char* dos_path)
{
    if (char letter; names_virtual_file(dos_path, letter))
        return open_virtual_file(letter);
    Folder folder;
    std::string real;
    if (!resolve_file(dos_path, folder, real))
        return nullptr;
    // Non-blocking, so that a FIFO swapped in after the check cannot hang us;
    // what was opened is checked again, as the entry may have changed.
    UniqueFd fd(open_beneath(folder.root.fd, join(folder.rel, real), O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (fd.valid() && reaches_hidden(folder, real, fd.get()))
        return nullptr;
    return regular_stream(std::move(fd), "rb");
}

// Creates or truncates a regular file; an existing entry keeps its real name
// (so an alias names its long file), a new one is created under its 8.3 name.
// A link at the last component is never followed.
FILE* open_for_writing(const char* dos_path)
{
    // The files list is read-only.
    if (char letter; names_virtual_file(dos_path, letter))
        return nullptr;
    DosPath path;
    Folder folder;
    ViewPtr view;
    if (!parse_dos_path(dos_path, path) || !open_folder(path, folder, view))
        return nullptr;
    const ViewEntry* entry = find_name(*view, path.last);
    std::string name = entry ? std::string(view->real(*entry)) : fitting_name(path.last);
    if (name.empty() || (folder.root.hiding() && is_hidden_name(name)))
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

bool dosfs_map_drive(char letter, const std::string& dir, std::string& error)
{
    char l = dos_upper(letter);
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
    drives[l - 'A'].hiding = l != 'A';
    std::free(real);
    return true;
}

void dosfs_unmap_all()
{
    virtual_file = nullptr;
    for (Drive& drive : drives) {
        drive.fd.reset();
        drive.base.clear();
        drive.hiding = false;
    }
    forget_folder_views();
}

// A root's search shows the files list among its matches, in its place by
// name, unless a real entry has its name. A search for files gives its
// size as it is now (built or checked first); one that includes folders,
// as last found (0 before the first build).
void add_virtual_file(const DosPath& path, const View& view, const std::array<char, 11>& wanted,
                      bool folders_too, std::vector<Found>& found)
{
    char letter = letter_of(path.root);
    if (!virtual_file || letter < 'C' || !path.dirs.empty() || !fcb_matches(wanted, virtual_file->name) ||
        find_name(view, virtual_file->name) != nullptr)
        return;
    // The drive probe and the tree scan need no size, and do not build it.
    int64_t size = std::max<int64_t>(virtual_file->known_size(letter), 0);
    if (!folders_too) {
        std::string real;
        if (!virtual_file->ready(letter, real, size))
            return;
    }
    Found entry{};
    std::memcpy(entry.name, virtual_file->name.c_str(),
                std::min(virtual_file->name.size(), sizeof entry.name - 1));
    entry.attrib = DOS_ATTR_ARCHIVE | DOS_ATTR_READ_ONLY;
    entry.size = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
    auto at = std::lower_bound(found.begin(), found.end(), entry, [](const Found& a, const Found& b) {
        return std::strcmp(a.name, b.name) < 0;
    });
    found.insert(at, entry);
}

// Reads and classifies every match at once, so a search holds no descriptor
// and the module may nest searches as deep as its tree goes. "." and ".."
// are never returned. The state is freed when the search runs out.
//
// A search that includes folders (the tree scan, the drive probe) looks at
// folders and links afresh, and takes a regular file's size and read-only
// bit from when the view's entry was last looked at: a regular file stays
// one while its folder is unchanged, and only a search for files (a listing
// the caller reads the sizes of) needs them as they are now; that search
// looks at every file afresh and notes what it found. A rescan of an
// unchanged drive then looks at its folders alone.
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
    const bool folders_too = (attr_mask & DOS_ATTR_DIRECTORY) != 0;
    auto search = std::make_unique<Search>();
    size_t classified = 0;
    for (const ViewEntry& entry : view->entries()) {
        std::string_view dos = view->dos(entry);
        Found found{};
        if (dos.size() >= sizeof found.name || !fcb_matches(wanted, dos))
            continue;
        if (++classified % STOP_CHECK_EVERY == 0 && dosfs_stopped())
            return DOS_NO_MORE_FILES;
        if (folders_too && entry.file_known) {
            found.attrib = entry.attrib;
            found.size = entry.size;
        } else {
            bool plain_file = false;
            bool present =
                classify(folder, std::string(view->real(entry)), found.attrib, found.size, plain_file);
            entry.file_known = present && plain_file;
            entry.attrib = found.attrib;
            entry.size = found.size;
            if (!present)
                continue;
        }
        if ((found.attrib & DOS_ATTR_DIRECTORY) && !folders_too)
            continue;
        std::memcpy(found.name, dos.data(), dos.size());
        search->found.push_back(found);
    }
    add_virtual_file(path, *view, wanted, folders_too, search->found);
    find->search = search.release();
    return dosfs_find_next(find);
}

int16_t dosfs_find_next(DosFind* find)
{
    if (!find || !find->search)
        return DOS_NO_MORE_FILES;
    auto* search = static_cast<Search*>(find->search);
    if (search->next >= search->found.size() || dosfs_stopped()) {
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
    if (char letter; names_virtual_file(dos_path, letter)) {
        std::string real;
        int64_t size = 0;
        return virtual_file->ready(letter, real, size) ? real : std::string();
    }
    Folder folder;
    std::string real;
    if (!resolve_file(dos_path, folder, real))
        return {};
    std::string rel = join(folder.rel, real);
    std::string base = folder.root.drive ? folder.root.drive->base : current_directory();
    if (base.empty())
        return {};
    std::string full = base.back() == '/' ? base + rel : base + '/' + rel;
    return full.size() < PATH_MAX ? full : std::string();
}

void dosfs_set_hidden(std::vector<std::string> globs) { set_hidden_names(std::move(globs)); }

std::string dosfs_relative_path(const char* dos_path)
{
    if (char letter; names_virtual_file(dos_path, letter))
        return virtual_file->name;
    Folder folder;
    std::string real;
    return resolve_file(dos_path, folder, real) ? join(folder.rel, real) : std::string();
}

void dosfs_set_virtual_file(const VirtualFile* file) { virtual_file = file; }

int dosfs_drive_fd(char letter)
{
    char l = dos_upper(letter);
    return l >= 'A' && l <= 'Z' && drives[l - 'A'].fd.valid() ? drives[l - 'A'].fd.get() : -1;
}

namespace {

// A folder of at least WALK_SHARED_FROM entries has them looked at by
// WALK_THREADS threads at once: a stat each, the bulk of a walk's time.
constexpr size_t WALK_SHARED_FROM = 256;
constexpr size_t WALK_THREADS = 4;

// Helper threads for the walk's looks at entries, started once per walk:
// run(n, work) calls work(i) for every i below n, shared among them and
// the caller, and returns when all are done.
class WalkHelpers {
public:
    explicit WalkHelpers(size_t helpers)
    {
        for (size_t i = 0; i < helpers; ++i) {
            try {
                threads_.emplace_back([this] { serve(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    ~WalkHelpers()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }
    WalkHelpers(const WalkHelpers&) = delete;
    WalkHelpers& operator=(const WalkHelpers&) = delete;

    // Starts work(i) for every i below n; finish() ends it. A small job is
    // done at once.
    void start(size_t n, const std::function<void(size_t)>& work)
    {
        if (threads_.empty() || n < WALK_SHARED_FROM) {
            for (size_t i = 0; i < n; ++i)
                work(i);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            work_ = &work;
            size_ = n;
            next_ = 0;
            busy_ = threads_.size();
            ++round_;
        }
        wake_.notify_all();
    }
    // Takes a share of the job started, and returns once all of it is done.
    void finish()
    {
        if (work_ == nullptr)
            return;
        take_share();
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return busy_ == 0; });
        work_ = nullptr;
    }

private:
    static constexpr size_t SHARE = 32;  // entries taken at once

    void take_share()
    {
        for (size_t first; (first = next_.fetch_add(SHARE)) < size_;) {
            for (size_t i = first; i < std::min(first + SHARE, size_); ++i)
                (*work_)(i);
        }
    }
    void serve()
    {
        uint64_t seen = 0;
        while (true) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || round_ != seen; });
                if (stopping_)
                    return;
                seen = round_;
            }
            take_share();
            std::lock_guard<std::mutex> lock(mutex_);
            if (--busy_ == 0)
                done_.notify_one();
        }
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(size_t)>* work_ = nullptr;
    size_t size_ = 0;
    std::atomic<size_t> next_{0};
    size_t busy_ = 0;
    uint64_t round_ = 0;
    bool stopping_ = false;
};

// A folder of the walk, entered, its view read and its entries being
// looked at; it stays in place while the helpers work on it.
struct WalkStep {
    Folder folder;
    struct stat st {};
    ViewPtr view;
    struct Look {
        struct stat st;
        bool present;
    };
    std::vector<Look> looks;
    std::function<void(size_t)> look;
};

// Enters the folder's entry real (the root itself when real is null) and
// reads its view; null when it counts as absent or cannot be read.
std::unique_ptr<WalkStep> read_step(const Folder& parent, const std::string* real)
{
    auto step = std::make_unique<WalkStep>();
    step->folder.root = parent.root;
    step->folder.rel = parent.rel;
    step->folder.chain = parent.chain;
    step->folder.fd = UniqueFd(fcntl(parent.fd.get(), F_DUPFD_CLOEXEC, 0));
    struct stat entered;
    if (!step->folder.fd.valid() || (real && !enter(step->folder, *real, entered)) ||
        fstat(step->folder.fd.get(), &step->st) != 0)
        return nullptr;
    step->view = folder_view(step->folder.fd.get(), step->st, step->folder.root.hiding());
    if (!step->view)
        return nullptr;
    return step;
}

// Starts the looks at a step's entries: a stat each, the bulk of a walk's
// time, shared with the helpers.
void start_looks(WalkStep& step, WalkHelpers& helpers)
{
    const View& view = *step.view;
    step.looks.resize(view.entries().size());
    step.look = [&step, &view](size_t i) {
        const ViewEntry& entry = view.entries()[i];
        bool plain_file = false;
        step.looks[i].present =
            view.dos(entry).size() < sizeof(DosFind::name) &&
            look_at(step.folder, std::string(view.real(entry)), step.looks[i].st, plain_file);
    };
    helpers.start(step.looks.size(), step.look);
}

bool walk_below(const Folder& folder, const std::vector<std::pair<std::string, std::string>>& below,
                WalkedFolder& walked, int max_depth, const std::function<bool(const WalkedFolder&)>& visit,
                WalkHelpers& helpers);

using Below = std::vector<std::pair<std::string, std::string>>;  // DOS name, real name

// Waits for a step's looks and gathers its files into walked and the
// folders beneath it into below.
bool collect_step(WalkStep& step, WalkedFolder& walked, Below& below, int max_depth, WalkHelpers& helpers)
{
    helpers.finish();
    if (dosfs_stopped())
        return false;
    const View& view = *step.view;
    const std::vector<ViewEntry>& entries = view.entries();
    walked.files.clear();
    for (size_t i = 0; i < entries.size(); ++i) {
        const WalkStep::Look& look = step.looks[i];
        if (!look.present)
            continue;
        if (S_ISDIR(look.st.st_mode))
            below.emplace_back(view.dos(entries[i]), view.real(entries[i]));
        else
            walked.files.push_back({std::string(view.dos(entries[i])), std::string(view.real(entries[i])),
                                    look.st.st_size, look.st.st_mtim});
    }
    step.view.reset();
    step.looks = {};
    step.look = nullptr;
    walked.st = step.st;
    walked.fd = step.folder.fd.get();
    walked.rel = step.folder.rel;
    if (walked.depth >= max_depth)
        below.clear();
    walked.subfolders = below.size();
    return true;
}

// Walks the folders beneath folder in order. While the helpers look at one
// folder's entries, the next folder's view is read, when the one looked at
// has no folders beneath it (a link count of 2 says so); and the next
// folder's looks run while the one before is visited. Reading, looking
// and writing then overlap across a row of leaf folders.
bool walk_below(const Folder& folder, const Below& below, WalkedFolder& walked, int max_depth,
                const std::function<bool(const WalkedFolder&)>& visit, WalkHelpers& helpers)
{
    const std::string dos_path = walked.dos_path;
    const int depth = walked.depth;
    // The next folder that can be entered, from below[at] on; at is left
    // at its index.
    auto next_step = [&](size_t& at) {
        std::unique_ptr<WalkStep> step;
        while (!step && at < below.size() && !dosfs_stopped())
            step = read_step(folder, &below[at++].second);
        if (step)
            --at;
        return step;
    };
    size_t k = 0;
    std::unique_ptr<WalkStep> current = next_step(k);
    bool started = false;
    while (current) {
        if (!started)
            start_looks(*current, helpers);
        size_t after = k + 1;
        std::unique_ptr<WalkStep> ahead;
        if (current->st.st_nlink == 2)
            ahead = next_step(after);
        walked.dos_path = dos_path + (depth == 0 ? "" : "\\") + below[k].first;
        walked.depth = depth + 1;
        Below inner;
        if (!collect_step(*current, walked, inner, max_depth, helpers))
            return false;
        started = ahead && inner.empty();
        if (started)
            start_looks(*ahead, helpers);
        if (!visit(walked) ||
            (!inner.empty() && !walk_below(current->folder, inner, walked, max_depth, visit, helpers)))
            return false;
        current = ahead ? std::move(ahead) : next_step(after);
        k = after;
    }
    return !dosfs_stopped();
}

}  // namespace

bool dosfs_walk_drive(char letter, int max_depth, const std::function<bool(const WalkedFolder&)>& visit)
{
    char l = dos_upper(letter);
    if (l < 'C' || l > 'Z' || !drives[l - 'A'].fd.valid())
        return false;
    const Drive& drive = drives[l - 'A'];
    Folder root;
    root.root = {drive.fd.get(), &drive};
    root.fd = UniqueFd(open_beneath(drive.fd.get(), "", O_PATH | O_DIRECTORY));
    struct stat st;
    if (!root.fd.valid() || fstat(root.fd.get(), &st) != 0)
        return false;
    root.chain.push_back(id_of(st));
    std::unique_ptr<WalkStep> step = read_step(root, nullptr);
    if (!step)
        return false;
    WalkedFolder walked;
    walked.dos_path = std::string(1, l) + ":\\";
    WalkHelpers helpers(WALK_THREADS - 1);
    start_looks(*step, helpers);
    Below below;
    return collect_step(*step, walked, below, max_depth, helpers) && visit(walked) &&
           (below.empty() || walk_below(step->folder, below, walked, max_depth, visit, helpers));
}
