// Reading folders into views, and keeping them while the folders are
// unchanged.
#include "platform/files/folder_views.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <list>
#include <map>
#include <tuple>
#include <utility>

#include "platform/files/dosfs.h"
#include "platform/files/dosfs_internal.h"
#include "platform/files/short_names.h"
#include "platform/files/view_cache.h"

namespace {

// The folder views' state, the process's: the host's stop check and its
// call for long work, the sysop's hidden names, the count of folder reads,
// how long a folder must be unchanged before its view is kept, the views
// kept, and the views as shown with their bytes.
bool (*stop_check)() = nullptr;
void (*work_call)() = nullptr;
std::vector<std::string> hidden_globs;
DosfsReads reads;
std::chrono::milliseconds settle_time = DOSFS_SETTLE_TIME;
ViewCache view_cache;
bool keep_listings = false;
std::map<FolderKey, ViewPtr> shown_views;
size_t shown_bytes = 0;

// The names first in DOS-name order among those offered, at most
// DOSFS_MAX_FOLDER_ENTRIES of them. Each is placed by the 8.3 name it would
// have alone, ties by the real name: that needs no other name, so the names
// kept depend on the folder's names alone, never on the order the system
// hands them out in. Candidates gather up to twice the bound and are then
// cut back to the first ones; from then on a name that comes after the
// last one kept costs one comparison. Memory stays bounded however many
// names a folder has.
class FirstNames {
public:
    void offer(const char* name)
    {
        std::string key = lone_short_name(name);
        if (full_ && !before(key, name, last_))
            return;
        kept_.push_back({std::move(key), name});
        if (kept_.size() == 2 * DOSFS_MAX_FOLDER_ENTRIES)
            cut();
    }
    // Whether names were offered past the bound.
    bool full() const { return full_; }
    // Moves the names kept onto names, in no order.
    void take(std::vector<std::string>& names)
    {
        cut();
        for (Kept& kept : kept_)
            names.push_back(std::move(kept.name));
        kept_.clear();
    }

private:
    struct Kept {
        std::string key;
        std::string name;
    };
    static bool before(std::string_view key, std::string_view name, const Kept& b)
    {
        return key != b.key ? key < b.key : name < b.name;
    }
    static bool earlier(const Kept& a, const Kept& b) { return before(a.key, a.name, b); }

    // Keeps only the first DOSFS_MAX_FOLDER_ENTRIES, noting the last of them.
    void cut()
    {
        if (kept_.size() <= DOSFS_MAX_FOLDER_ENTRIES)
            return;
        auto last = kept_.begin() + (DOSFS_MAX_FOLDER_ENTRIES - 1);
        std::nth_element(kept_.begin(), last, kept_.end(), earlier);
        kept_.resize(DOSFS_MAX_FOLDER_ENTRIES);
        last_ = kept_.back();
        full_ = true;
    }

    std::vector<Kept> kept_;
    Kept last_;
    bool full_ = false;
};

// Reads the names of the folder open at dir, dot-names (and with hiding
// the hidden names) left out: of a crowded folder, the first in DOS-name
// order of its regular files and of its other entries (folders, links,
// entries of an unknown kind), so that its folders stay in the tree however
// many files come before them; the first `regular` names are the regular
// files, as the folder's entries say; files_cut tells that regular files
// were left out. False when it cannot be read or the session ended
// meanwhile.
bool read_names(int dir, bool hiding, std::vector<std::string>& names, size_t& regular, bool& files_cut)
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
    FirstNames files;
    FirstNames others;
    size_t count = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(stream.get());
        if (!entry) {
            if (errno != 0)
                return false;  // a read cut short is no view to keep
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        ++count;
        ++reads.entries;
        if (count % STOP_CHECK_EVERY == 0) {
            dosfs_working();
            if (dosfs_stopped())
                return false;
        }
        if (name[0] != '.' && !(hiding && is_hidden_name(name)))
            (entry->d_type == DT_REG ? files : others).offer(name);
    }
    files.take(names);
    regular = names.size();
    files_cut = files.full();
    others.take(names);
    return true;
}

// Reads the folder open at dir and gives each name its DOS name; null when
// it cannot be read.
ViewPtr read_view(int dir, bool hiding)
{
    std::vector<std::string> read;
    size_t regular_count = 0;
    bool files_cut = false;
    if (!read_names(dir, hiding, read, regular_count, files_cut))
        return nullptr;
    // Sorted by real name, each keeping what its folder entry said it is.
    std::vector<size_t> by_name(read.size());
    for (size_t i = 0; i < by_name.size(); ++i)
        by_name[i] = i;
    std::sort(by_name.begin(), by_name.end(), [&](size_t a, size_t b) { return read[a] < read[b]; });
    std::vector<std::string> names;
    std::vector<bool> regular;
    names.reserve(read.size());
    regular.reserve(read.size());
    for (size_t i : by_name) {
        names.push_back(std::move(read[i]));
        regular.push_back(i < regular_count);
    }
    std::vector<std::string> dos = dosfs_short_names(names);
    std::vector<size_t> order;
    size_t text = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!dos[i].empty()) {
            order.push_back(i);
            text += names[i].size() + dos[i].size();
        }
    }
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return dos[a] < dos[b]; });
    auto view = std::make_shared<View>();
    view->files_cut = files_cut;
    view->reserve(order.size(), text);
    for (size_t i : order)
        view->add(names[i], dos[i], regular[i]);
    return view;
}

// Whether the folder's last change lies far enough before now that any later
// change gives it another change time. Only the change time counts here: it
// moves with every change and cannot be set back, unlike the modify time.
bool settled(const struct stat& st, struct timespec now)
{
    constexpr long NS_PER_SECOND = 1000000000;
    const long long settle = std::chrono::nanoseconds(settle_time).count();
    now.tv_sec -= static_cast<time_t>(settle / NS_PER_SECOND);
    now.tv_nsec -= static_cast<long>(settle % NS_PER_SECOND);
    if (now.tv_nsec < 0) {
        now.tv_nsec += NS_PER_SECOND;
        --now.tv_sec;
    }
    return std::pair(st.st_ctim.tv_sec, st.st_ctim.tv_nsec) < std::pair(now.tv_sec, now.tv_nsec);
}

}  // namespace

ViewPtr folder_view(int dir, const struct stat& st, bool hiding)
{
    dosfs_working();
    if (dosfs_stopped())
        return nullptr;
    hiding = hiding && hides_names();
    FolderKey id{st.st_dev, st.st_ino, hiding};
    if (ViewPtr kept = view_cache.find(id, st))
        return kept;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    ViewPtr view = read_view(dir, hiding);
    if (view && settled(st, now))
        view_cache.store(id, st, view);
    return view;
}

ViewPtr shown_folder_view(int dir, const struct stat& st, bool hiding, bool& shown)
{
    shown = false;
    if (!keep_listings)
        return folder_view(dir, st, hiding);
    FolderKey id{st.st_dev, st.st_ino, hiding && hides_names()};
    if (auto it = shown_views.find(id); it != shown_views.end()) {
        shown = true;
        return it->second;
    }
    ViewPtr view = folder_view(dir, st, hiding);
    if (view && shown_bytes + view->bytes() <= MAX_SHOWN_BYTES) {
        shown_bytes += view->bytes();
        shown_views.emplace(id, view);
        shown = true;
    }
    return view;
}

void set_keep_listings(bool keep)
{
    keep_listings = keep;
    shown_views.clear();
    shown_bytes = 0;
}

void set_hidden_names(std::vector<std::string> globs)
{
    hidden_globs = std::move(globs);
    view_cache.clear();
}

bool is_hidden_name(const std::string& name)
{
    for (const std::string& glob : hidden_globs) {
        if (fnmatch(glob.c_str(), name.c_str(), FNM_CASEFOLD) == 0)
            return true;
    }
    return false;
}

bool hides_names() { return !hidden_globs.empty(); }

void View::reserve(size_t entries, size_t text)
{
    entries_.reserve(entries);
    text_.reserve(text);
}

void View::add(std::string_view real, std::string_view dos, bool regular)
{
    ViewEntry e{};
    e.regular = regular;
    e.at = static_cast<uint32_t>(text_.size());
    e.real_length = static_cast<uint8_t>(real.size());
    e.dos_length = static_cast<uint8_t>(dos.size());
    text_ += real;
    text_ += dos;
    entries_.push_back(e);
}

const ViewEntry* find_name(const View& view, std::string_view dos)
{
    const std::vector<ViewEntry>& entries = view.entries();
    auto it = std::lower_bound(entries.begin(), entries.end(), dos,
                               [&](const ViewEntry& e, std::string_view key) { return view.dos(e) < key; });
    return it != entries.end() && view.dos(*it) == dos ? &*it : nullptr;
}

void forget_folder_views()
{
    view_cache.clear();
    shown_views.clear();
    shown_bytes = 0;
}

void dosfs_set_stop_check(bool (*over)(), void (*working)())
{
    stop_check = over;
    work_call = working;
}

bool dosfs_stopped() { return stop_check && stop_check(); }

void dosfs_working()
{
    if (work_call)
        work_call();
}

DosfsReads dosfs_reads() { return reads; }

void dosfs_set_settle_time(std::chrono::milliseconds settle) { settle_time = settle; }

std::chrono::milliseconds dosfs_settle_time() { return settle_time; }
