// The files list: the walk of a drive written out a folder at a time, the
// sysop's descriptions read beside it, and the notes that tell whether a
// kept list still holds.
#include "platform/files/files_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "platform/files/archive_reader.h"
#include "platform/files/beneath.h"
#include "platform/files/counts.h"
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

// A stream of lines written with CR LF, failures remembered.
struct LineWriter {
    FILE* out;
    bool failed = false;
    void line(const std::string& text)
    {
        if (!failed)
            failed = fwrite_unlocked(text.data(), 1, text.size(), out) != text.size() ||
                     fwrite_unlocked("\r\n", 1, 2, out) != 2;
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

// The list's writer: the tree's reach as the browser would scan it, and the
// lines of each folder.
struct ListBuilder {
    LineWriter w;
    FILE* stamps;
    ArchiveNotes& notes;
    ListTotals& totals;
    struct timespec tick_start {};
    size_t tree_entries = 0;
    std::vector<bool> reached;  // by depth: the folder on the way down is in the tree
    DateCache dates;
    std::string line_;  // the line being written, kept for its room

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
        if (recent(folder.st.st_ctim, tick_start) || recent(folder.st.st_mtim, tick_start))
            totals.changing = true;
        reached.resize(static_cast<size_t>(folder.depth) + 1);
        bool parent = folder.depth == 0 || reached[static_cast<size_t>(folder.depth) - 1];
        bool in_tree = parent && tree_entries < TREE_FOLDERS &&
                       (folder.depth == 0 || folder.dos_path.size() + LIST_PATTERN < PATH_BUFFER);
        reached[static_cast<size_t>(folder.depth)] = in_tree;
        tree_entries += in_tree;
        ++totals.folders;

        FolderNotes folder_notes = read_folder_notes(folder);
        uint64_t bytes = 0;
        for (const WalkedFile& f : folder.files)
            bytes += static_cast<uint64_t>(f.size);
        std::string header = folder.dos_path + "  (" + grouped_count(folder.files.size(), "file") + ", " +
                             grouped_count(bytes, "byte") + (in_tree ? "" : "; not in the tree pane") + ")";
        w.line("");
        w.line(header);
        std::string prefix = folder.depth == 0 ? folder.dos_path : folder.dos_path + "\\";
        for (size_t i = 0; i < folder.files.size(); ++i) {
            const WalkedFile& f = folder.files[i];
            line_.assign(prefix).append(f.dos);
            bool reachable = in_tree && i < LISTED_FILES && line_.size() < PATH_BUFFER;
            if (line_.size() < 20)
                line_.resize(20, ' ');
            char size[24];
            auto end = std::to_chars(size, size + sizeof size, f.size).ptr;
            size_t digits = static_cast<size_t>(end - size);
            line_.append(digits < 8 ? 9 - digits : 1, ' ').append(size, digits);
            line_.append(1, ' ').append(dates.date_of(f.mtime)).append("  ");
            if (!reachable)
                line_ += "[not in the panes] ";
            line_ += ascii_line(f.real, MAX_NAME_SHOWN);
            std::string note = ascii_line(description(f, folder_notes, folder), MAX_DESCRIPTION);
            if (!note.empty())
                line_.append("  - ").append(note);
            w.line(line_);
            totals.unreachable += !reachable;
        }
        totals.files += folder.files.size();
        totals.bytes += bytes;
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

bool write_files_list(char letter, FILE* out, FILE* stamps, ArchiveNotes& notes, ListTotals& totals)
{
    totals = ListTotals{};
    ListBuilder b{{out}, stamps, notes, totals, {}, 0, {}, {}, {}};
    clock_gettime(CLOCK_REALTIME, &b.tick_start);
    const long long settle = std::chrono::nanoseconds(dosfs_settle_time()).count();
    b.tick_start.tv_sec -= static_cast<time_t>(settle / 1000000000);
    std::string drive = std::string(1, static_cast<char>(letter & ~0x20)) + ":";
    b.w.line("Files on drive " + drive + " (8.3 path, size, date, real name - description)");
    bool walked =
        dosfs_walk_drive(letter, MAX_LIST_DEPTH, [&](const WalkedFolder& folder) { return b.visit(folder); });
    if (!walked || b.w.failed)
        return false;
    b.w.line("");
    std::string total = "Total: " + grouped_count(totals.files, "file") + ", " +
                        grouped_count(totals.bytes, "byte") + " in " +
                        grouped_count(totals.folders, "folder");
    if (totals.unreachable)
        total += "; " + grouped(totals.unreachable) + " not in the panes";
    b.w.line(total + ".");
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

FilesLists::FilesLists(std::string name, std::string folder)
    : name_(std::move(name)), folder_(std::move(folder))
{
    file_.name = name_;
    file_.ready = [this](char letter, std::string& path, int64_t& size) { return ready(letter, path, size); };
    file_.known_size = [this](char letter) { return known_size(letter); };
}

std::string FilesLists::drive_folder(char letter) const
{
    return folder_ + "/" + static_cast<char>('A' + index(letter));
}

int64_t FilesLists::known_size(char letter) const
{
    const DriveList& d = drives_[index(letter)];
    return d.built ? d.size : -1;
}

bool FilesLists::ready(char letter, std::string& path, int64_t& size)
{
    DriveList& d = drives_[index(letter)];
    std::string dir = drive_folder(letter);
    path = dir + "/" + name_;
    bool current = false;
    if (d.built) {
        struct stat st;
        std::unique_ptr<FILE, int (*)(FILE*)> stamps(std::fopen((dir + "/stamps").c_str(), "rbe"),
                                                     std::fclose);
        current = stamps && list_unchanged(letter, stamps.get()) && stat(path.c_str(), &st) == 0 &&
                  st.st_size == d.size &&
                  (!d.totals.changing || std::chrono::steady_clock::now() - d.built_at < dosfs_settle_time());
    }
    if (!current && !build(letter))
        return false;
    size = d.size;
    return true;
}

bool FilesLists::build(char letter)
{
    DriveList& d = drives_[index(letter)];
    d.built = false;
    std::string dir = drive_folder(letter);
    if ((mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) ||
        (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST))
        return false;
    std::string list_new = dir + "/.list.new";
    std::string stamps_new = dir + "/.stamps.new";
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(list_new.c_str(), "wbe"), std::fclose);
    std::unique_ptr<FILE, int (*)(FILE*)> stamps(std::fopen(stamps_new.c_str(), "wbe"), std::fclose);
    if (!out || !stamps)
        return false;
    // Written a block at a time; the buffer outlives the stream's close.
    std::unique_ptr<char[]> buffer(new char[1 << 16]);
    std::setvbuf(out.get(), buffer.get(), _IOFBF, 1 << 16);
    d.built_at = std::chrono::steady_clock::now();
    bool written = write_files_list(letter, out.get(), stamps.get(), notes_, d.totals);
    struct stat st;
    bool closed = std::fclose(out.release()) == 0 && std::fclose(stamps.release()) == 0;
    if (!written || !closed || stat(list_new.c_str(), &st) != 0 ||
        std::rename(list_new.c_str(), (dir + "/" + name_).c_str()) != 0 ||
        std::rename(stamps_new.c_str(), (dir + "/stamps").c_str()) != 0) {
        unlink(list_new.c_str());
        unlink(stamps_new.c_str());
        return false;
    }
    d.size = st.st_size;
    d.built = true;
    return true;
}
