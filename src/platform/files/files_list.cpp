// The files list: the walk of a drive written out a folder at a time, the
// sysop's descriptions read beside it, and the notes that tell whether a
// kept list still holds.
#include "platform/files/files_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/files/archive_reader.h"
#include "platform/files/beneath.h"
#include "platform/files/counts.h"
#include "platform/files/dosfs_folders.h"
#include "platform/files/dosfs_internal.h"
#include "platform/files/folder_views.h"
#include "platform/files/nearest_ascii.h"
#include "platform/unique_fd.h"

namespace {

// The browser's own limits, which decide what the panes reach: folders in
// its tree, files in one listing, characters in a path (with its NUL).
constexpr size_t TREE_FOLDERS = 500;
constexpr size_t LISTED_FILES = 300;
constexpr size_t PATH_BUFFER = 80;
// The tree scan's pattern after a folder's path: "\*.*".
constexpr size_t LIST_PATTERN = 4;

std::string upper_ascii(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// The list's page: every line fits the 78 columns the pager shows of a
// line. An entry's first line holds the 8.3 path, the size (its last digit
// in SIZE_END), the date and the real name from NAME_COLUMN on; the rest
// of a long name and the description follow on lines of their own under
// the name. A path too long for that line stands on lines of its own above.
constexpr size_t LIST_WIDTH = 78;
constexpr size_t SIZE_END = 30;
constexpr size_t NAME_COLUMN = 43;
constexpr size_t HEADER_INDENT = 2;  // a header's or a long path's next lines

// Calls each for the lines of text cut to at most width characters: broken
// at the last space that fits (dropped), or with paths after the last
// backslash; a run with neither is cut where the width ends.
template <typename Each> void wrap(std::string_view text, size_t width, bool paths, Each&& each)
{
    while (!text.empty()) {
        if (text.size() <= width) {
            each(text);
            return;
        }
        size_t cut = 0;
        size_t next = 0;
        for (size_t i = width; i > 0 && cut == 0; --i) {
            if (text[i] == ' ')
                cut = i, next = i + 1;
            else if (paths && text[i - 1] == '\\')
                cut = next = i;
        }
        if (cut == 0)
            cut = next = width;
        std::string_view piece = text.substr(0, cut);
        while (!piece.empty() && piece.back() == ' ')
            piece.remove_suffix(1);
        each(piece);
        text.remove_prefix(next);
        while (!text.empty() && text.front() == ' ')
            text.remove_prefix(1);
    }
}

// A stream of lines written with CR LF, failures remembered.
struct LineWriter {
    FILE* out;
    bool failed = false;
    uint64_t written = 0;
    void line(std::string_view text)
    {
        if (!failed)
            failed = fwrite_unlocked(text.data(), 1, text.size(), out) != text.size() ||
                     fwrite_unlocked("\r\n", 1, 2, out) != 2;
        written += text.size() + 2;
    }
    // Text over as many lines as it needs, the first indented by first
    // spaces and the rest by more.
    void wrapped(std::string_view text, size_t first, size_t more, bool paths = false)
    {
        size_t indent = first;
        wrap(text, LIST_WIDTH - std::max(first, more), paths, [&](std::string_view piece) {
            line(std::string(indent, ' ').append(piece));
            indent = more;
        });
    }
};

// Reads at most limit bytes of the regular file name in folder dir, not
// through a link; "" when it cannot.
std::string read_bounded(int dir, const std::string& name, size_t limit)
{
    UniqueFd fd(openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    std::string text;
    text.resize(std::min<uint64_t>(limit, static_cast<uint64_t>(st.st_size)));
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = pread(fd.get(), text.data() + got, text.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    return text;
}

// One folder's descriptions by upper-case name, and where it stands.
struct FolderNotes {
    std::map<std::string, std::string> bbs;
    std::map<std::string, std::string> ion;
};

FolderNotes read_folder_notes(const WalkedFolder& folder)
{
    FolderNotes notes;
    const WalkedFile* bbs = nullptr;
    const WalkedFile* ion = nullptr;
    for (const WalkedFile& f : folder.files) {
        if (f.dos == "FILES.BBS")
            bbs = &f;
        else if (f.dos == "DESCRIPT.ION")
            ion = &f;
    }
    if (!bbs && !ion)
        return notes;
    std::set<std::string> names;
    for (const WalkedFile& f : folder.files) {
        names.insert(upper_ascii(f.real));
        names.insert(f.dos);
    }
    auto wanted = [&](const std::string& name) { return names.count(name) != 0; };
    if (bbs)
        notes.bbs = parse_notes(read_bounded(folder.fd, bbs->real, MAX_NOTES_BYTES), true, wanted);
    if (ion)
        notes.ion = parse_notes(read_bounded(folder.fd, ion->real, MAX_NOTES_BYTES), false, wanted);
    return notes;
}

// Archives are told by their content; only names that archives have are
// looked at, since the list reads every file of a drive.
bool may_be_archive(const WalkedFile& f) { return archive_name(f.real) || archive_name(f.dos); }

// Writes one folder's stamp: its identity and times and its real path.
void write_stamp(FILE* stamps, const WalkedFolder& folder)
{
    int64_t fields[6] = {static_cast<int64_t>(folder.st.st_dev),
                         static_cast<int64_t>(folder.st.st_ino),
                         folder.st.st_ctim.tv_sec,
                         folder.st.st_ctim.tv_nsec,
                         folder.st.st_mtim.tv_sec,
                         folder.st.st_mtim.tv_nsec};
    uint32_t length = static_cast<uint32_t>(folder.rel.size());
    std::fwrite(fields, sizeof fields, 1, stamps);
    std::fwrite(&length, sizeof length, 1, stamps);
    std::fwrite(folder.rel.data(), 1, folder.rel.size(), stamps);
}

bool recent(const struct timespec& t, const struct timespec& since)
{
    return std::pair(t.tv_sec, t.tv_nsec) >= std::pair(since.tv_sec, since.tv_nsec);
}

// Whether the panes reach a file: shown in its folder's listing, and with a
// path the browser can open.
enum class Reach { REACHED, NOT_SHOWN, TOO_LONG };

// Dates in local time; the day last asked for is kept, as most files of a
// folder share a few days.
struct DateCache {
    time_t day_start = 1;
    time_t day_end = 0;
    std::string text = "0000-00-00";

    const std::string& date_of(const struct timespec& t)
    {
        if (t.tv_sec >= day_start && t.tv_sec < day_end)
            return text;
        struct tm parts {};
        char buffer[16] = "0000-00-00";
        if (localtime_r(&t.tv_sec, &parts)) {
            std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &parts);
            // The day around t, as long as no clock change falls in it.
            time_t into = parts.tm_hour * 3600 + parts.tm_min * 60 + parts.tm_sec;
            day_start = t.tv_sec - into;
            day_end = day_start + 86400 - 3600;
        }
        text = buffer;
        return text;
    }
};

// The files of a build that came after a time, by the later of their
// modify and change times (a file copied in with its old date has a change
// time of its copy): the newest MAX_NEW_FILES of them, in memory, for the
// list of new files written after the walk.
class NewFiles {
public:
    struct Entry {
        int64_t arrived;  // nanoseconds
        std::string path;
        WalkedFile file;
        Reach reach;
        std::string note;
    };
    explicit NewFiles(int64_t since_ns) : since_(since_ns) {}
    void offer(const std::string& path, const WalkedFile& f, Reach reach, const std::string& note)
    {
        int64_t arrived = std::max(nanoseconds(f.mtime), nanoseconds(f.ctime));
        if (arrived <= since_)
            return;
        kept_.push_back({arrived, path, f, reach, note});
        if (kept_.size() >= 2 * MAX_NEW_FILES)
            trim();
    }
    // The newest first, and how many older ones were left out.
    std::vector<Entry>& newest_first()
    {
        trim();
        std::sort(kept_.begin(), kept_.end(),
                  [](const Entry& a, const Entry& b) { return a.arrived > b.arrived; });
        return kept_;
    }
    uint64_t left_out() const { return left_out_; }

private:
    static constexpr int64_t NS = 1000000000;
    static int64_t nanoseconds(const struct timespec& t) { return int64_t(t.tv_sec) * NS + t.tv_nsec; }
    void trim()
    {
        if (kept_.size() <= MAX_NEW_FILES)
            return;
        auto last = kept_.begin() + (MAX_NEW_FILES - 1);
        std::nth_element(kept_.begin(), last, kept_.end(),
                         [](const Entry& a, const Entry& b) { return a.arrived > b.arrived; });
        left_out_ += kept_.size() - MAX_NEW_FILES;
        since_ = std::max(since_, last->arrived);
        kept_.resize(MAX_NEW_FILES);
    }
    int64_t since_;
    std::vector<Entry> kept_;
    uint64_t left_out_ = 0;
};

// The list's writer: the tree's reach as the browser would scan it, and the
// lines of each folder.
struct ListBuilder {
    ListBuilder(FILE* out, FILE* stamps_out, ArchiveNotes& archive_notes, ListTotals& seen,
                const ListRequest& request, bool hides)
        : w{out}, stamps(stamps_out), notes(archive_notes), totals(seen), list_names(request.root_lists),
          hiding(hides), bounds(request.bounds), news(request.new_since_ns)
    {
    }

    LineWriter w;
    FILE* stamps;
    ArchiveNotes& notes;
    ListTotals& totals;
    const std::vector<std::string>& list_names;
    bool hiding;  // the sysop's hidden names are absent from the drive
    struct timespec tick_start {};
    size_t tree_entries = 0;
    std::vector<bool> reached;  // by depth: the folder on the way down is in the tree
    DateCache dates;
    const ListBounds& bounds;
    std::string stopped;  // the line that says where a bound stopped the list
    NewFiles news;
    std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
    struct timespec started {};  // the build's start, by the file system's clock
    uint64_t entries = 0;
    // The rows the tree gives each folder already listed, and its path,
    // for a later path to the same folder; the subtrees still open.
    struct FirstPath {
        std::string path;
        size_t rows = 0;
    };
    std::map<FileId, FirstPath> first_paths;
    struct OpenSubtree {
        int depth;
        FileId id;
        size_t rows_before;
    };
    std::vector<OpenSubtree> open_subtrees;
    size_t root_lists = 0;  // the host's lists the root's search shows first
    std::string line_;      // the line being written, kept for its room

    // One file's lines: path, size, date and name, then the rest of the
    // name and the description under the name.
    bool entry(const std::string& path, const WalkedFile& f, Reach reach, const std::string& note)
    {
        if (++entries > bounds.entries)
            return stop(path, grouped_count(bounds.entries, "file"));
        if (w.written >= bounds.bytes)
            return stop(path, grouped_count(bounds.bytes, "byte") + bounds.bytes_why);
        if (entries % STOP_CHECK_EVERY == 0 && past_time())
            return stop(path, grouped_count(static_cast<uint64_t>(bounds.time.count()), "second"));
        write_entry(w, path, f, reach, note);
        news.offer(path, f, reach, note);
        return !w.failed;
    }

    void write_entry(LineWriter& to, const std::string& path, const WalkedFile& f, Reach reach,
                     const std::string& note)
    {
        char size[24];
        auto end = std::to_chars(size, size + sizeof size, f.size).ptr;
        size_t digits = static_cast<size_t>(end - size);
        if (path.size() + 1 + digits > SIZE_END) {
            to.wrapped(path, 0, HEADER_INDENT, true);
            line_.clear();
        } else {
            line_.assign(path);
        }
        line_.resize(std::max(line_.size() + 1, SIZE_END) - digits, ' ');
        line_.append(size, digits).append(1, ' ').append(dates.date_of(f.mtime));
        line_.resize(NAME_COLUMN, ' ');
        std::string name = ascii_line(f.real, MAX_NAME_SHOWN);
        if (reach == Reach::NOT_SHOWN)
            name.insert(0, "[not in the panes] ");
        else if (reach == Reach::TOO_LONG)
            name.insert(0, "[path too long to open] ");
        bool first = true;
        wrap(name, LIST_WIDTH - NAME_COLUMN, false, [&](std::string_view piece) {
            if (!first)
                line_.assign(NAME_COLUMN, ' ');
            to.line(line_.append(piece));
            first = false;
        });
        std::string text = ascii_line(note, MAX_DESCRIPTION);
        wrap(text, LIST_WIDTH - NAME_COLUMN, false,
             [&](std::string_view piece) { to.line(line_.assign(NAME_COLUMN, ' ').append(piece)); });
    }

    // Ends the list at a bound: where it stopped and which bound, so the
    // caller knows what the list leaves out. False, to end the walk.
    bool stop(const std::string& where, const std::string& bound)
    {
        w.line("");
        stopped = "The list stops here, at " + where + ": it reached its bound of " + bound +
                  ". What follows on the drive is not listed.";
        w.wrapped(stopped, 0, HEADER_INDENT);
        totals.bounded = true;
        return false;
    }
    bool past_time() const { return std::chrono::steady_clock::now() - began >= bounds.time; }

    // Notes the rows the tree gave each folder left behind at depth or
    // deeper, for a later path to it.
    void close_subtrees(int depth)
    {
        while (!open_subtrees.empty() && open_subtrees.back().depth >= depth) {
            const OpenSubtree& open = open_subtrees.back();
            first_paths[open.id].rows = tree_entries - open.rows_before;
            open_subtrees.pop_back();
        }
    }

    std::string description(const WalkedFile& f, const FolderNotes& folder_notes, const WalkedFolder& folder)
    {
        for (const auto* table : {&folder_notes.bbs, &folder_notes.ion}) {
            if (table->empty())
                continue;
            for (const std::string& key : {upper_ascii(f.real), f.dos}) {
                auto at = table->find(key);
                if (at != table->end() && !at->second.empty())
                    return at->second;
            }
        }
        if (!may_be_archive(f))
            return {};
        struct stat st;
        if (fstatat(folder.fd, f.real.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            return {};
        ArchiveKey key{st.st_dev, st.st_ino, st.st_size,
                       static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
        if (auto at = notes.find(key); at != notes.end())
            return at->second;
        if (totals.archives_read >= MAX_ARCHIVES_READ) {
            ++totals.archives_left;
            return {};
        }
        ++totals.archives_read;
        int fd = openat(folder.fd, f.real.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        std::string text = fd >= 0 ? archive_description(fd) : std::string();
        if (notes.size() >= MAX_ARCHIVE_NOTES)
            notes.clear();
        notes.emplace(key, text);
        return text;
    }

    bool visit(const WalkedFolder& folder)
    {
        if (stamps)
            write_stamp(stamps, folder);
        // A time past the build's start is no change within its tick: a
        // folder dated in the future would otherwise never settle.
        for (const struct timespec& t : {folder.st.st_ctim, folder.st.st_mtim})
            totals.changing = totals.changing || (recent(t, tick_start) && !recent(t, started));
        if (++totals.folders > bounds.folders)
            return stop(folder.dos_path, grouped_count(bounds.folders, "folder"));
        if (past_time())
            return stop(folder.dos_path, grouped_count(static_cast<uint64_t>(bounds.time.count()), "second"));
        reached.resize(static_cast<size_t>(folder.depth) + 1);
        bool parent = folder.depth == 0 || reached[static_cast<size_t>(folder.depth) - 1];
        bool in_tree = parent && tree_entries < TREE_FOLDERS &&
                       (folder.depth == 0 || folder.dos_path.size() + LIST_PATTERN < PATH_BUFFER);
        reached[static_cast<size_t>(folder.depth)] = in_tree;
        close_subtrees(folder.depth);
        FileId id{folder.st.st_dev, folder.st.st_ino};
        if (folder.repeated) {
            // The tree shows it again, with its folders: as many rows as
            // the first path gave.
            const FirstPath& first = first_paths[id];
            if (in_tree)
                tree_entries = std::min(TREE_FOLDERS, tree_entries + std::max<size_t>(first.rows, 1));
            --totals.folders;
            w.line("");
            w.wrapped(folder.dos_path + "  (the same folder as " + first.path + ", listed there" +
                          (in_tree ? "" : "; not in the tree pane") + ")",
                      0, HEADER_INDENT, true);
            return !w.failed;
        }
        open_subtrees.push_back({folder.depth, id, tree_entries});
        first_paths[id].path = folder.dos_path;
        tree_entries += in_tree;
        if (folder.depth == 0) {
            root_lists = 0;
            for (const std::string& name : list_names)
                root_lists += std::none_of(folder.files.begin(), folder.files.end(),
                                           [&](const WalkedFile& f) { return f.dos == name; });
        }
        FolderNotes folder_notes = read_folder_notes(folder);
        uint64_t bytes = 0;
        for (const WalkedFile& f : folder.files)
            bytes += static_cast<uint64_t>(f.size);
        w.line("");
        w.wrapped(folder.dos_path + "  (" + grouped_count(folder.files.size(), "file") + ", " +
                      grouped_count(bytes, "byte") +
                      (folder.files_cut ? " first in name order; more after them" : "") +
                      (in_tree ? "" : "; not in the tree pane") + ")",
                  0, HEADER_INDENT, true);
        std::string prefix = folder.depth == 0 ? folder.dos_path : folder.dos_path + "\\";
        // The root's search shows the lists first, before the real files.
        const size_t shown = folder.depth == 0 ? LISTED_FILES - root_lists : LISTED_FILES;
        for (size_t i = 0; i < folder.files.size(); ++i) {
            const WalkedFile& f = folder.files[i];
            std::string path = prefix + f.dos;
            Reach reach = !in_tree || i >= shown       ? Reach::NOT_SHOWN
                          : path.size() >= PATH_BUFFER ? Reach::TOO_LONG
                                                       : Reach::REACHED;
            if (!entry(path, f, reach, description(f, folder_notes, folder)))
                return false;
            totals.unreachable += reach == Reach::NOT_SHOWN;
            totals.too_long += reach == Reach::TOO_LONG;
        }
        totals.files += folder.files.size();
        totals.bytes += bytes;
        return !w.failed && (!folder.files_cut || stream_rest(folder, prefix));
    }

    // The regular files of a crowded folder past those its view keeps,
    // read straight from the folder in the order the system hands them
    // out: memory holds the view's names, whatever the folder's size. They
    // have no 8.3 name in the panes, so their path is their folder's.
    bool stream_rest(const WalkedFolder& folder, const std::string& prefix)
    {
        std::unordered_set<std::string_view> kept;
        for (const WalkedFile& f : folder.files)
            kept.insert(f.real);
        int fd = openat(folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return true;
        std::unique_ptr<DIR, int (*)(DIR*)> stream(fdopendir(fd), closedir);
        if (!stream) {
            close(fd);
            return true;
        }
        uint64_t count = 0;
        uint64_t bytes = 0;
        size_t read = 0;
        while (const dirent* e = readdir(stream.get())) {
            if (++read % STOP_CHECK_EVERY == 0 && dosfs_stopped())
                return false;
            std::string_view name = e->d_name;
            if (name[0] == '.' || (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) || kept.count(name) ||
                (hiding && is_hidden_name(e->d_name)))
                continue;
            struct stat st;
            if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                continue;
            bool written = entry(prefix, WalkedFile{{}, e->d_name, st.st_size, st.st_mtim, st.st_ctim},
                                 Reach::NOT_SHOWN, {});
            if (written) {
                ++count;
                bytes += static_cast<uint64_t>(st.st_size);
            }
            totals.files += written;
            totals.bytes += written ? static_cast<uint64_t>(st.st_size) : 0;
            totals.unreachable += written;
            if (!written)
                return false;
        }
        w.wrapped(folder.dos_path + ": " + grouped_count(count, "more file") + ", " +
                      grouped_count(bytes, "byte") + ", past the first " + grouped(folder.files.size()) + ".",
                  0, HEADER_INDENT, true);
        return !w.failed;
    }
};

}  // namespace

std::map<std::string, std::string> parse_notes(std::string_view text, bool bbs,
                                               const std::function<bool(const std::string&)>& wanted)
{
    std::map<std::string, std::string> notes;
    std::string last;  // the name a continuation line adds to
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, std::min(end, MAX_NOTE_LINE));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        size_t lead = line.find_first_not_of(" \t");
        if (lead == std::string_view::npos)
            continue;
        if (bbs && (lead > 0 || line[0] == '|')) {
            std::string_view more = line.substr(lead);
            if (!more.empty() && more[0] == '|')
                more.remove_prefix(1);
            if (!last.empty() && notes[last].size() < MAX_DESCRIPTION)
                notes[last] += " " + std::string(more);
            continue;
        }
        last.clear();
        std::string_view name;
        std::string_view rest;
        if (line[0] == '"') {
            size_t close = line.find('"', 1);
            if (close == std::string_view::npos)
                continue;
            name = line.substr(1, close - 1);
            rest = line.substr(close + 1);
        } else {
            size_t space = line.find_first_of(" \t");
            name = line.substr(0, space);
            rest = space == std::string_view::npos ? std::string_view() : line.substr(space);
        }
        // 4DOS keeps data of its own after a ^D.
        if (!bbs)
            rest = rest.substr(0, rest.find('\x04'));
        std::string key = upper_ascii(name);
        if (key.empty() || !wanted(key))
            continue;
        notes[key] = std::string(rest.substr(0, MAX_NOTE_LINE));
        last = key;
    }
    return notes;
}

std::string archive_description(int fd)
{
    UniqueFd archive(fd);
    ArchiveBounds bounds;
    bounds.max_listed = 0;
    bounds.max_counted = MAX_DIZ_SEARCH;
    bounds.max_header_bytes = MAX_DIZ_HEADER_BYTES;
    bounds.max_text_each = MAX_DIZ_BYTES;
    bounds.max_text_total = MAX_DIZ_BYTES;
    bounds.deadline = MAX_DIZ_TIME;
    ArchiveWants wants;
    wants.list = false;
    wants.first_text_only = true;
    // At the top: "FILE_ID.DIZ", or "./FILE_ID.DIZ" as tar writes a folder's own.
    wants.text = [](std::string_view name) {
        if (name.substr(0, 2) == "./")
            name.remove_prefix(2);
        return upper_ascii(name) == "FILE_ID.DIZ";
    };
    ArchiveContents contents = read_archive(archive.get(), bounds, wants, dosfs_stopped);
    return contents.texts.empty() ? std::string() : ascii_line(contents.texts.front().text, MAX_DESCRIPTION);
}

namespace {

// The list of new files, newest first, in the files list's format.
bool write_new_files(ListBuilder& b, const std::string& drive, const ListRequest& request)
{
    LineWriter w{request.new_out};
    w.wrapped("New files on drive " + drive + " since " + request.new_since_text +
                  " (newest first; 8.3 path, size, date, real name, description)",
              0, HEADER_INDENT);
    w.line("");
    uint64_t files = 0;
    uint64_t bytes = 0;
    for (const NewFiles::Entry& e : b.news.newest_first()) {
        b.write_entry(w, e.path, e.file, e.reach, e.note);
        ++files;
        bytes += static_cast<uint64_t>(e.file.size);
    }
    if (files == 0)
        w.line("No file has come since then.");
    if (b.news.left_out())
        w.wrapped(grouped(b.news.left_out()) + " older new files are not listed.", 0, HEADER_INDENT);
    if (!b.stopped.empty())
        w.wrapped(b.stopped, 0, HEADER_INDENT);
    w.line("");
    w.line("Total: " + grouped_count(files, "new file") + ", " + grouped_count(bytes, "byte") + ".");
    return !w.failed && std::fflush(request.new_out) == 0;
}

}  // namespace

bool write_files_list(char letter, FILE* out, FILE* stamps, ArchiveNotes& notes, ListTotals& totals,
                      const ListRequest& request)
{
    totals = ListTotals{};
    const Drive* mapped = dosfs_drive(letter);
    ListBuilder b(out, stamps, notes, totals, request, mapped && mapped->hiding && hides_names());
    clock_gettime(CLOCK_REALTIME, &b.started);
    b.tick_start = b.started;
    const long long settle = std::chrono::nanoseconds(dosfs_settle_time()).count();
    b.tick_start.tv_sec -= static_cast<time_t>(settle / 1000000000);
    std::string drive = std::string(1, static_cast<char>(letter & ~0x20)) + ":";
    b.w.line("Files on drive " + drive + " (8.3 path, size, date, real name, description)");
    bool walked = dosfs_walk_drive(
        letter, MAX_LIST_DEPTH, [&](const WalkedFolder& folder) { return b.visit(folder); }, true);
    if ((!walked && !totals.bounded) || b.w.failed)
        return false;
    b.w.line("");
    std::string total = "Total: " + grouped_count(totals.files, "file") + ", " +
                        grouped_count(totals.bytes, "byte") + " in " +
                        grouped_count(totals.folders, "folder");
    if (totals.unreachable)
        total += "; " + grouped(totals.unreachable) + " not in the panes";
    if (totals.too_long)
        total += "; " + grouped(totals.too_long) + " with paths too long to open";
    b.w.wrapped(total + ".", 0, HEADER_INDENT);
    if (request.new_out && !write_new_files(b, drive, request))
        return false;
    return !b.w.failed && std::fflush(out) == 0 && (!stamps || std::fflush(stamps) == 0);
}

bool list_unchanged(char letter, FILE* stamps)
{
    int drive = dosfs_drive_fd(letter);
    if (drive < 0)
        return false;
    int64_t fields[6];
    uint32_t length = 0;
    std::string rel;
    while (std::fread(fields, sizeof fields, 1, stamps) == 1) {
        if (std::fread(&length, sizeof length, 1, stamps) != 1 || length > (1u << 20))
            return false;
        rel.resize(length);
        if (length > 0 && std::fread(rel.data(), 1, length, stamps) != length)
            return false;
        UniqueFd fd(open_beneath(drive, rel, O_PATH | O_DIRECTORY));
        struct stat st;
        if (!fd.valid() || fstat(fd.get(), &st) != 0)
            return false;
        int64_t now[6] = {static_cast<int64_t>(st.st_dev),
                          static_cast<int64_t>(st.st_ino),
                          st.st_ctim.tv_sec,
                          st.st_ctim.tv_nsec,
                          st.st_mtim.tv_sec,
                          st.st_mtim.tv_nsec};
        if (std::memcmp(now, fields, sizeof now) != 0)
            return false;
    }
    return std::feof(stamps) != 0;
}

namespace {

// The session's process, which a build's child stops for once it is gone.
pid_t session_pid = 0;
bool session_gone() { return getppid() != session_pid; }

// Lower than the session's, so the caller's keys come first.
constexpr int CHILD_NICENESS = 10;
// How often a wait for a build looks at the session.
constexpr int WAIT_LOOK_MS = 50;

}  // namespace

FilesLists::FilesLists(std::string name, std::string folder, NewFilesList new_files)
    : name_(std::move(name)), folder_(std::move(folder)), new_files_(std::move(new_files))
{
    file_.name = name_;
    file_.ready = [this](char letter, std::string& path, int64_t& size) { return ready(letter, path, size); };
    file_.known_size = [this](char letter) { return known_size(letter); };
    file_.listed_size = [this](char letter) { return listed_size(letter); };
    new_file_.name = new_files_.name;
    new_file_.ready = [this](char letter, std::string& path, int64_t& size) {
        bool ok = ready(letter, path, size);
        path = drive_folder(letter) + "/" + new_files_.name;
        size = drives_[index(letter)].new_size;
        return ok;
    };
    new_file_.known_size = [this](char letter) {
        int64_t size = known_size(letter);
        return size < 0 ? size : drives_[index(letter)].new_size;
    };
    new_file_.listed_size = [this](char letter) {
        int64_t size = listed_size(letter);
        return size < 0 ? size : drives_[index(letter)].new_size;
    };
    // What a build killed in an earlier session left behind, and the sizes
    // of the lists an earlier session built, which the panes show until
    // this session's are built.
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        std::string dir = drive_folder(letter);
        DriveList& d = drives_[index(letter)];
        struct stat st;
        if (stat((dir + "/" + name_).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            d.earlier_size = st.st_size;
            if (!new_files_.name.empty() && stat((dir + "/" + new_files_.name).c_str(), &st) == 0)
                d.new_size = st.st_size;
        }
        for (const char* left : {"/.list.new", "/.stamps.new", "/.news.new"})
            unlink((dir + left).c_str());
    }
}

FilesLists::~FilesLists() { end_child(); }

void FilesLists::set_wait_notice(std::function<void(const std::string&)> show, std::function<void()> done)
{
    show_wait_ = std::move(show);
    wait_done_ = std::move(done);
}

std::string FilesLists::drive_folder(char letter) const
{
    return folder_ + "/" + static_cast<char>('A' + index(letter));
}

int64_t FilesLists::known_size(char letter)
{
    collect(0);
    const DriveList& d = drives_[index(letter)];
    return d.built ? d.size : d.failed ? LIST_FAILED : d.earlier_size;
}

int64_t FilesLists::listed_size(char letter)
{
    collect(0);
    if (child_ < 0)
        spawn(std::string(1, static_cast<char>(letter & ~0x20)));
    return known_size(letter);
}

void FilesLists::start(const std::string& letters) { spawn(letters); }

bool FilesLists::building(char letter) const
{
    return child_ > 0 && queue_.find(static_cast<char>(letter & ~0x20)) != std::string::npos;
}

bool FilesLists::current(char letter)
{
    DriveList& d = drives_[index(letter)];
    if (!d.built)
        return false;
    std::string dir = drive_folder(letter);
    struct stat st;
    std::unique_ptr<FILE, int (*)(FILE*)> stamps(std::fopen((dir + "/stamps").c_str(), "rbe"), std::fclose);
    return stamps && list_unchanged(letter, stamps.get()) && stat((dir + "/" + name_).c_str(), &st) == 0 &&
           st.st_size == d.size &&
           (!d.totals.changing || std::chrono::steady_clock::now() - d.built_at < dosfs_settle_time());
}

ListBounds FilesLists::bounds_for_now() const
{
    ListBounds bounds = bounds_;
    struct statvfs fs;
    std::string where = folder_;
    if (statvfs(where.c_str(), &fs) != 0)
        where = folder_.substr(0, folder_.rfind('/'));
    if (!where.empty() && statvfs(where.c_str(), &fs) == 0) {
        uint64_t share = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize / 4;
        if (share < bounds.bytes) {
            bounds.bytes = share;
            bounds.bytes_why = " (a quarter of the free space where the lists are kept)";
        }
    }
    return bounds;
}

// The child builds each drive's list that is not current, in order, and
// reports each as it is done; it ends with the session.
void FilesLists::spawn(const std::string& letters)
{
    if (child_ > 0 || letters.empty())
        return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    const ListBounds bounds = bounds_for_now();
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (pid == 0) {
        close(fds[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(0);
        for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE})
            signal(sig, SIG_DFL);
        if (setpriority(PRIO_PROCESS, 0, getpriority(PRIO_PROCESS, 0) + CHILD_NICENESS) != 0) {
            // A build at the session's own priority is still a build.
        }
        session_pid = parent;
        dosfs_set_stop_check(session_gone);
        for (char letter : letters) {
            DriveList& d = drives_[index(letter)];
            Done done{
                letter,
                current(letter) || build(letter, bounds),
                d.size,
                d.new_size,
                d.totals,
                std::chrono::duration_cast<std::chrono::nanoseconds>(d.built_at.time_since_epoch()).count()};
            if (write(fds[1], &done, sizeof done) != static_cast<ssize_t>(sizeof done))
                _exit(1);
        }
        _exit(0);
    }
    close(fds[1]);
    child_ = pid;
    from_child_ = fds[0];
    queue_ = letters;
}

// Takes in what the child has reported, waiting at most timeout_ms for it,
// and the child's end.
void FilesLists::collect(int timeout_ms)
{
    if (child_ < 0)
        return;
    pollfd p{from_child_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0)
        return;
    Done done;
    ssize_t n = read(from_child_, &done, sizeof done);
    if (n == static_cast<ssize_t>(sizeof done)) {
        DriveList& d = drives_[index(done.letter)];
        d.built = done.built;
        d.failed = !done.built;
        d.size = done.size;
        d.new_size = done.new_size;
        d.totals = done.totals;
        d.built_at = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(done.built_at_ns));
        queue_.erase(std::remove(queue_.begin(), queue_.end(), done.letter), queue_.end());
        return;
    }
    if (n < 0 && errno == EINTR)
        return;
    end_child();
}

void FilesLists::end_child()
{
    if (child_ < 0)
        return;
    kill(child_, SIGKILL);
    while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {}
    close(from_child_);
    for (char letter : queue_) {
        std::string dir = drive_folder(letter);
        for (const char* left : {"/.list.new", "/.stamps.new", "/.news.new"})
            unlink((dir + left).c_str());
    }
    child_ = -1;
    from_child_ = -1;
    queue_.clear();
}

bool FilesLists::ready(char letter, std::string& path, int64_t& size)
{
    collect(0);
    DriveList& d = drives_[index(letter)];
    path = drive_folder(letter) + "/" + name_;
    bool shown = false;
    // Waits until done says so, the caller told after a moment; false when
    // the session ends first, which ends the build too.
    auto wait_until = [&](auto done) {
        while (!done()) {
            collect(WAIT_LOOK_MS);
            if (done())
                break;
            if (!shown && show_wait_)
                show_wait_("Building the files list of drive " +
                           std::string(1, static_cast<char>(letter & ~0x20)) + ":, one moment...");
            shown = true;
            if (dosfs_stopped()) {
                end_child();
                return false;
            }
        }
        return true;
    };
    bool ok = true;
    for (;;) {
        if (building(letter)) {
            ok = wait_until([&] { return !building(letter); }) && d.built;
            break;
        }
        if (current(letter))
            break;
        if (child_ > 0) {
            // Another drive's build is under way.
            if (!(ok = wait_until([&] { return child_ < 0; })))
                break;
            continue;
        }
        spawn(std::string(1, static_cast<char>(letter & ~0x20)));
        if (child_ < 0) {
            // No child to be had: built here, as the caller asked for it.
            ok = build(letter, bounds_for_now());
            break;
        }
    }
    if (shown && wait_done_)
        wait_done_();
    size = d.size;
    return ok;
}

bool FilesLists::build(char letter, const ListBounds& bounds)
{
    DriveList& d = drives_[index(letter)];
    d.built = false;
    std::string dir = drive_folder(letter);
    if ((mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) ||
        (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST))
        return false;
    const bool with_new = !new_files_.name.empty();
    const std::string list_new = dir + "/.list.new";
    const std::string stamps_new = dir + "/.stamps.new";
    const std::string news_new = dir + "/.news.new";
    auto clean = [&] {
        for (const std::string& path : {list_new, stamps_new, news_new})
            unlink(path.c_str());
        return false;
    };
    using Stream = std::unique_ptr<FILE, int (*)(FILE*)>;
    Stream out(std::fopen(list_new.c_str(), "wbe"), std::fclose);
    Stream stamps(std::fopen(stamps_new.c_str(), "wbe"), std::fclose);
    Stream news(with_new ? std::fopen(news_new.c_str(), "wbe") : nullptr, std::fclose);
    if (!out || !stamps || (with_new && !news))
        return clean();
    // Written a block at a time; the buffer outlives the stream's close.
    std::unique_ptr<char[]> buffer(new char[1 << 16]);
    std::setvbuf(out.get(), buffer.get(), _IOFBF, 1 << 16);
    d.built_at = std::chrono::steady_clock::now();
    ListRequest request{{name_}, bounds, news.get(), new_files_.since_ns, new_files_.since_text};
    if (with_new)
        request.root_lists.push_back(new_files_.name);
    bool written = write_files_list(letter, out.get(), stamps.get(), notes_, d.totals, request);
    struct stat st, news_st{};
    bool closed = std::fclose(out.release()) == 0 && std::fclose(stamps.release()) == 0 &&
                  (!with_new || std::fclose(news.release()) == 0);
    if (!written || !closed || stat(list_new.c_str(), &st) != 0 ||
        (with_new && (stat(news_new.c_str(), &news_st) != 0 ||
                      std::rename(news_new.c_str(), (dir + "/" + new_files_.name).c_str()) != 0)) ||
        std::rename(list_new.c_str(), (dir + "/" + name_).c_str()) != 0 ||
        std::rename(stamps_new.c_str(), (dir + "/stamps").c_str()) != 0)
        return clean();
    d.size = st.st_size;
    d.new_size = news_st.st_size;
    d.built = true;
    return true;
}
