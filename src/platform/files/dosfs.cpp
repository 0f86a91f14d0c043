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
// one counts as absent too. So are the folders the caller may not see
// (caller_access.h), in every search, path and open, and a link to or
// beneath one. The work folder (A:) and paths without a drive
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
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files/beneath.h"
#include "platform/files/caller_access.h"
#include "platform/files/dosfs_folders.h"
#include "platform/files/dosfs_internal.h"
#include "platform/files/folder_views.h"
#include "platform/files/short_names.h"
#include "platform/unique_fd.h"

// ---------------------------------------------------------------------------
// Folders beneath a drive (dosfs_folders.h), shared with the drive walk.

namespace {

bool in_chain(const Folder& folder, const struct stat& st)
{
    return std::find(folder.chain.begin(), folder.chain.end(), id_of(st)) != folder.chain.end();
}

// Whether the root hides anything: the sysop's names, or folders the
// caller may not see.
bool root_hides(const Root& root) { return root.hiding() || (root.drive && caller_access_hides()); }

// Whether what fd holds lies at or beneath a hidden name of its drive or a
// folder the caller may not see: its path, as the kernel tells it, is
// checked name by name below the drive's folder (every name of it, should
// it no longer lie below that folder). Absent too when the path cannot be
// told.
bool path_hidden(const Root& root, int fd)
{
    std::string canonical = descriptor_path(fd);
    if (canonical.empty() || caller_unseen_path(canonical))
        return true;
    if (!root.hiding())
        return false;
    std::string_view path = canonical;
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
    if (!root_hides(folder.root))
        return false;
    struct stat entry, opened;
    if (fstatat(folder.fd.get(), real.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(entry.st_mode) &&
        fstat(fd, &opened) == 0 && id_of(entry) == id_of(opened))
        return false;
    return path_hidden(folder.root, fd);
}

}  // namespace

// Steps into the folder's entry real, leaving its stat in st; false unless
// that is a folder beneath the root other than the folder itself or one of
// its ancestors. A folder is held by an O_PATH descriptor: one whose view is
// kept is never opened for reading.
bool enter(Folder& folder, const std::string& real, struct stat& st)
{
    std::string rel = join(folder.rel, real);
    UniqueFd fd(open_beneath(folder.root.fd, rel, O_PATH | O_DIRECTORY));
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || in_chain(folder, st) ||
        caller_unseen_folder(st) || reaches_hidden(folder, real, fd.get()))
        return false;
    folder.fd = std::move(fd);
    folder.rel = std::move(rel);
    folder.chain.push_back(id_of(st));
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
            (root_hides(folder.root) && path_hidden(folder.root, target.get())))
            return false;
    }
    if (S_ISDIR(st.st_mode))
        return !in_chain(folder, st) && !caller_unseen_folder(st);
    return S_ISREG(st.st_mode);
}

namespace {

// DOS error codes, as find first and find next report them.
constexpr int16_t DOS_PATH_NOT_FOUND = 3;
constexpr int16_t DOS_NO_MORE_FILES = 18;

// The drives A: to Z:, mapped at start-up before any session and kept for
// the process (the DOS view's tests use them without one).
std::array<Drive, 26> drives;

// The host's lists, shown at every root of C: to Z:, in this order.
std::vector<const VirtualFile*> virtual_files;

// Where a listing says that files of its folder are out of the browser's
// reach (null: nowhere), and whether it last said so.
void (*listing_notice)(const std::string& text) = nullptr;
bool listing_notice_up = false;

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

// Opens the folder that the path's folder components name and gives its
// view; each folder on the way is matched through its own view.
// The drive letter of a root, or 0 for the current directory.
char letter_of(const Root& root)
{
    return root.drive ? static_cast<char>('A' + (root.drive - drives.data())) : 0;
}

// The view of a folder of the path: as shown, on the drives whose listings
// the browser's tags refer to (see dosfs_keep_listings).
ViewPtr view_of(const Root& root, int dir, const struct stat& st, bool& shown)
{
    shown = false;
    if (letter_of(root) < 'C')
        return folder_view(dir, st, root.hiding());
    return shown_folder_view(dir, st, root.hiding(), shown);
}

bool open_folder(const DosPath& path, Folder& folder, ViewPtr& view, bool* shown = nullptr)
{
    folder.root = path.root;
    folder.fd = UniqueFd(open_beneath(path.root.fd, "", O_PATH | O_DIRECTORY));
    struct stat st;
    if (!folder.fd.valid() || fstat(folder.fd.get(), &st) != 0)
        return false;
    folder.chain.push_back(id_of(st));
    bool as_shown = false;
    view = view_of(path.root, folder.fd.get(), st, as_shown);
    for (const std::string& dos : path.dirs) {
        const ViewEntry* entry = view ? find_name(*view, dos) : nullptr;
        if (!entry || !enter(folder, std::string(view->real(*entry)), st))
            return false;
        view = view_of(path.root, folder.fd.get(), st, as_shown);
    }
    if (shown)
        *shown = as_shown;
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

// The host's list a DOS path names: its name at the root of a drive C to Z
// that has no real entry of that name; null for any other path.
const VirtualFile* names_virtual_file(const char* dos_path, char& letter)
{
    DosPath path;
    if (virtual_files.empty() || !parse_dos_path(dos_path, path) || !path.dirs.empty())
        return nullptr;
    auto named = std::find_if(virtual_files.begin(), virtual_files.end(),
                              [&](const VirtualFile* file) { return path.last == file->name; });
    letter = letter_of(path.root);
    if (named == virtual_files.end() || letter < 'C')
        return nullptr;
    Folder folder;
    ViewPtr view;
    return open_folder(path, folder, view) && find_name(*view, path.last) == nullptr ? *named : nullptr;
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

// A list's real file, opened as any file is.
FILE* open_virtual_file(const VirtualFile& file, char letter)
{
    std::string real;
    int64_t size = 0;
    if (!file.ready(letter, real, size))
        return nullptr;
    return regular_stream(
        UniqueFd(open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)), "rb");
}

FILE* open_for_reading(const char* dos_path)
{
    char letter = 0;
    if (const VirtualFile* file = names_virtual_file(dos_path, letter))
        return open_virtual_file(*file, letter);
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
    // The lists are read-only.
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
    virtual_files.clear();
    std::string ignored;
    caller_access_set({}, {}, ignored);
    for (Drive& drive : drives) {
        drive.fd.reset();
        drive.base.clear();
        drive.hiding = false;
    }
    forget_folder_views();
}

// A root's search shows the host's lists first among its matches, so that
// they are among the files a listing keeps however many real files sort
// before them, each unless a real entry has its name; an empty drive shows
// none, so the drive probe leaves it out as it would without them. Their
// sizes are the ones last built (0 before the first build); no search
// waits for a build.
void add_virtual_file(const VirtualFile& file, const DosPath& path, const View& view,
                      const std::array<char, 11>& wanted, bool folders_too, std::vector<Found>& found)
{
    char letter = letter_of(path.root);
    if (letter < 'C' || !path.dirs.empty() || view.entries().empty() || !fcb_matches(wanted, file.name) ||
        find_name(view, file.name) != nullptr)
        return;
    // No search waits for it: the drive probe and the tree scan need no
    // size, and a listing shows the size last built.
    const auto& size_of = !folders_too && file.listed_size ? file.listed_size : file.known_size;
    int64_t size = size_of(letter);
    if (size == LIST_FAILED)
        return;
    size = std::max<int64_t>(size, 0);
    Found entry{};
    std::memcpy(entry.name, file.name.c_str(), std::min(file.name.size(), sizeof entry.name - 1));
    entry.attrib = DOS_ATTR_ARCHIVE | DOS_ATTR_READ_ONLY;
    entry.size = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
    found.insert(found.begin(), entry);
}

void add_virtual_files(const DosPath& path, const View& view, const std::array<char, 11>& wanted,
                       bool folders_too, std::vector<Found>& found)
{
    for (size_t i = virtual_files.size(); i-- > 0;)
        add_virtual_file(*virtual_files[i], path, view, wanted, folders_too, found);
}

// The browser builds a file's path in 80 bytes with its NUL, and leaves a
// file whose path does not fit unopened ("Unable to open selected file")
// and unsent, saying nothing more. A listing of a folder (a search for its
// files, "X:\PATH\*.*") that shows such a file says so, while the caller
// looks at that folder.
void tell_paths_too_long(const char* pattern, const std::vector<Found>& found)
{
    constexpr size_t PATH_MOST = 79;
    constexpr size_t LISTED = 300;
    if (!listing_notice)
        return;
    std::string_view folder(pattern);
    folder = folder.substr(0, folder.rfind('\\'));
    size_t too_long = 0;
    for (size_t i = 0; i < found.size() && i < LISTED; ++i)
        too_long += folder.size() + 1 + std::strlen(found[i].name) > PATH_MOST;
    if (too_long == 0) {
        if (listing_notice_up)
            listing_notice("");
        listing_notice_up = false;
        return;
    }
    listing_notice(too_long == 1
                       ? "1 file here has a path over 79 characters: V and D cannot reach it."
                       : std::to_string(too_long) +
                             " files here have paths over 79 characters: V and D cannot reach them.");
    listing_notice_up = true;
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
// looks at every file afresh and notes what it found. A file never looked
// at that its folder's entry says is regular is not looked at either: it
// comes as a writable file of size 0. The tree scan thus looks at folders
// (and links, and entries of an unknown kind) alone.
int16_t dosfs_find_first(const char* pattern, uint8_t attr_mask, DosFind* find)
{
    if (!find)
        return DOS_PATH_NOT_FOUND;
    find->search = nullptr;  // whatever was there is not ours to free
    DosPath path;
    Folder folder;
    ViewPtr view;
    bool shown = false;
    if (!parse_dos_path(pattern, path) || !open_folder(path, folder, view, &shown))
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
        if (++classified % STOP_CHECK_EVERY == 0) {
            dosfs_working();
            if (dosfs_stopped())
                return DOS_NO_MORE_FILES;
        }
        if (folders_too && entry.file_known) {
            found.attrib = entry.attrib;
            found.size = entry.size;
        } else if (folders_too && entry.regular) {
            // Not a folder, as its entry says: nothing to look at.
            found.attrib = DOS_ATTR_ARCHIVE;
            found.size = 0;
        } else {
            bool plain_file = false;
            bool present =
                classify(folder, std::string(view->real(entry)), found.attrib, found.size, plain_file);
            if (!present && shown && entry.file_known) {
                // Gone since it was shown: listed as it was, in its place.
                found.attrib = entry.attrib;
                found.size = entry.size;
            } else if (!present) {
                entry.file_known = false;
                continue;
            } else {
                entry.file_known = plain_file;
                entry.attrib = found.attrib;
                entry.size = found.size;
            }
        }
        if ((found.attrib & DOS_ATTR_DIRECTORY) && !folders_too)
            continue;
        std::memcpy(found.name, dos.data(), dos.size());
        search->found.push_back(found);
    }
    add_virtual_files(path, *view, wanted, folders_too, search->found);
    if (!folders_too && path.last == "*.*")
        tell_paths_too_long(pattern, search->found);
    find->search = search.release();
    return dosfs_find_next(find);
}

int16_t dosfs_find_next(DosFind* find)
{
    if (!find || !find->search)
        return DOS_NO_MORE_FILES;
    auto* search = static_cast<Search*>(find->search);
    dosfs_working();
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
    char letter = 0;
    if (const VirtualFile* file = names_virtual_file(dos_path, letter)) {
        std::string real;
        int64_t size = 0;
        return file->ready(letter, real, size) ? real : std::string();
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

bool dosfs_beneath_drive(const std::string& dir)
{
    char* real = realpath(dir.c_str(), nullptr);
    if (!real)
        return false;
    std::string path = real;
    std::free(real);
    for (char l = 'C'; l <= 'Z'; ++l) {
        const std::string& base = drives[l - 'A'].base;
        if (!base.empty() && path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
            (base == "/" || path[base.size()] == '/'))
            return true;
    }
    return false;
}

bool dosfs_set_access(const std::vector<std::string>& unseen, const std::vector<std::string>& withheld,
                      std::string& error)
{
    return caller_access_set(unseen, withheld, error);
}

bool dosfs_withheld(const char* dos_path)
{
    if (!caller_access_limits())
        return false;
    std::unique_ptr<FILE, int (*)(FILE*)> file(open_for_reading(dos_path), fclose);
    return !file || caller_withheld_path(descriptor_path(fileno(file.get())));
}

void dosfs_keep_listings(bool keep) { set_keep_listings(keep); }

std::string dosfs_relative_path(const char* dos_path)
{
    char letter = 0;
    if (const VirtualFile* file = names_virtual_file(dos_path, letter))
        return file->name;
    Folder folder;
    std::string real;
    return resolve_file(dos_path, folder, real) ? join(folder.rel, real) : std::string();
}

void dosfs_set_virtual_file(const VirtualFile* file) { virtual_files.assign(file ? 1 : 0, file); }

void dosfs_set_virtual_files(std::vector<const VirtualFile*> files) { virtual_files = std::move(files); }

void dosfs_set_listing_notice(void (*notice)(const std::string& text))
{
    listing_notice = notice;
    listing_notice_up = false;
}

int dosfs_drive_fd(char letter)
{
    char l = dos_upper(letter);
    return l >= 'A' && l <= 'Z' && drives[l - 'A'].fd.valid() ? drives[l - 'A'].fd.get() : -1;
}

int dosfs_open_real(char letter, const std::string& rel)
{
    char l = dos_upper(letter);
    const Drive* mapped = l >= 'C' ? dosfs_drive(l) : nullptr;
    if (!mapped || rel.empty())
        return -1;
    const Drive& drive = *mapped;
    Root root{drive.fd.get(), &drive};
    std::string_view rest = rel;
    while (true) {
        size_t end = rest.find('/');
        std::string name(rest.substr(0, end));
        if (name.empty() || name[0] == '.' || (root.hiding() && is_hidden_name(name)))
            return -1;
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    UniqueFd fd(open_beneath(drive.fd.get(), rel, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        (root.hiding() && path_hidden(root, fd.get())))
        return -1;
    return fd.release();
}

const Drive* dosfs_drive(char letter)
{
    char l = dos_upper(letter);
    return l >= 'A' && l <= 'Z' && drives[l - 'A'].fd.valid() ? &drives[l - 'A'] : nullptr;
}
