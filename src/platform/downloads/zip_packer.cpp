// The packer. Thousands of entries never hold thousands of descriptors: a
// file is opened when libzip starts on it and closed when it is done. While
// it packs, the caller's status row shows how far it has got, at most once
// a PROGRESS_INTERVAL so a slow line is not kept busy with it.
#include "platform/downloads/zip_packer.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "platform/downloads/child_process.h"
#include "platform/downloads/listed_files.h"
#include "platform/downloads/outcomes.h"
#include "platform/downloads/wire_names.h"
#include "platform/downloads/work_space.h"
#include "platform/printable.h"

namespace {

constexpr std::chrono::seconds PROGRESS_INTERVAL{1};
constexpr size_t PROGRESS_BAR = 16;

// How far the packing has got, and when the caller was last told.
struct Progress {
    const MenuServices* services;
    std::string archive;
    size_t files = 0;
    uint64_t bytes = 0;
    size_t files_done = 0;
    uint64_t bytes_done = 0;
    std::chrono::steady_clock::time_point shown{};
    bool ever_shown = false;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    bool caller_stopped = false;  // the caller pressed ESC or Ctrl-X
};

// Whether the packing is to stop: cancelled, the session over, or the
// caller's ESC or Ctrl-X (noted in p).
bool packing_stopped(Progress& p)
{
    if (work_cancelled() || p.services->session_over())
        return true;
    p.caller_stopped = p.caller_stopped || p.services->cancel_key();
    return p.caller_stopped;
}

// "1:05 left", once a second of packing gives a rate; empty before.
std::string time_left(const Progress& p, std::chrono::steady_clock::time_point now)
{
    const double seconds = std::chrono::duration<double>(now - p.started).count();
    if (seconds < 1 || p.bytes_done == 0 || p.bytes_done >= p.bytes)
        return "";
    const double left = seconds * double(p.bytes - p.bytes_done) / double(p.bytes_done);
    const long whole = long(left + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld left", whole / 60, whole % 60);
    return text;
}

// Tells the caller how far the packing has got, unless that was told less
// than PROGRESS_INTERVAL ago (the first time, at once).
void show_progress(Progress& p)
{
    // The literal behaviour has the browser's "please wait" alone.
    if (p.services->settings->classic)
        return;
    auto now = std::chrono::steady_clock::now();
    if (p.ever_shown && now - p.shown < PROGRESS_INTERVAL)
        return;
    p.ever_shown = true;
    p.shown = now;
    double part = p.bytes > 0 ? double(p.bytes_done) / double(p.bytes)
                              : (p.files > 0 ? double(p.files_done) / double(p.files) : 1.0);
    size_t filled = std::min(PROGRESS_BAR, size_t(part * double(PROGRESS_BAR)));
    std::string text = "Packing " + p.archive + ": " + std::to_string(p.files_done) + "/" +
                       std::to_string(p.files) + " files, " + size_text(p.bytes_done) + "/" +
                       size_text(p.bytes) + " [" + std::string(filled, '#') +
                       std::string(PROGRESS_BAR - filled, '.') + "]";
    if (std::string left = time_left(p, now); !left.empty())
        text += " " + left;
    // What stops it, where the row has room.
    constexpr std::string_view HINT = "; ESC stops";
    constexpr size_t ROW = 79;
    if (text.size() + HINT.size() <= ROW)
        text += HINT;
    p.services->show(text);
}

// One file of the archive, read through the DOS view only while libzip
// writes it, so thousands of entries never hold thousands of descriptors,
// and read only as far as it was checked, so a file that grows meanwhile
// goes in as it was.
struct LazyFile {
    const MenuServices* services;
    std::string dos_path;
    Progress* progress;
    uint64_t checked = 0;  // its size when it was checked
    FILE* file = nullptr;
    uint64_t read = 0;
    bool unreadable = false;
    bool shrank = false;  // it ended before its checked size
    zip_error_t error{};
};

zip_int64_t lazy_file_fail(LazyFile* f, int zip_code, int system_code)
{
    zip_error_set(&f->error, zip_code, system_code);
    return -1;
}

// The stat a libzip source reports: the checked size, and the time from the
// opened file.
zip_int64_t lazy_file_stat(LazyFile* f, void* data, zip_uint64_t len)
{
    if (len < sizeof(zip_stat_t))
        return lazy_file_fail(f, ZIP_ER_INVAL, 0);
    FilePtr file(f->services->open_file(f->dos_path));
    struct stat st;
    if (!file || fstat(fileno(file.get()), &st) != 0) {
        f->unreadable = true;
        return lazy_file_fail(f, ZIP_ER_OPEN, ENOENT);
    }
    auto* zs = static_cast<zip_stat_t*>(data);
    zip_stat_init(zs);
    zs->size = zip_uint64_t(f->checked);
    zs->mtime = st.st_mtime;
    zs->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
    return sizeof(zip_stat_t);
}

zip_int64_t lazy_file_callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto* f = static_cast<LazyFile*>(state);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        if (packing_stopped(*f->progress))
            return lazy_file_fail(f, ZIP_ER_CANCELLED, 0);
        f->file = f->services->open_file(f->dos_path);
        f->read = 0;
        if (!f->file) {
            f->unreadable = true;
            return lazy_file_fail(f, ZIP_ER_OPEN, ENOENT);
        }
        return 0;
    case ZIP_SOURCE_READ: {
        if (packing_stopped(*f->progress))
            return lazy_file_fail(f, ZIP_ER_CANCELLED, 0);
        size_t want = size_t(std::min<uint64_t>(len, f->checked - f->read));
        size_t n = want ? std::fread(data, 1, want, f->file) : 0;
        if (std::ferror(f->file))
            return lazy_file_fail(f, ZIP_ER_READ, errno);
        if (n == 0 && want > 0) {
            f->shrank = true;
            return lazy_file_fail(f, ZIP_ER_READ, 0);
        }
        f->read += n;
        f->progress->bytes_done += n;
        show_progress(*f->progress);
        return zip_int64_t(n);
    }
    case ZIP_SOURCE_CLOSE:
        ++f->progress->files_done;
        show_progress(*f->progress);
        [[fallthrough]];
    case ZIP_SOURCE_FREE:
        if (f->file)
            std::fclose(f->file);
        f->file = nullptr;
        return 0;
    case ZIP_SOURCE_STAT: return lazy_file_stat(f, data, len);
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&f->error, data, len);
    case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_READABLE;
    default: return lazy_file_fail(f, ZIP_ER_OPNOTSUPP, 0);
    }
}

struct PackEntry {
    std::string dos_path;
    std::string name;
    size_t index;        // its record among the outcomes
    uint64_t bytes = 0;  // its size when it was checked
};

// Writes the archive at target with entries. On failure, error says why and
// gone holds the entries whose files vanished or shrank while the archive
// was written, each with why.
bool write_archive(const MenuServices& s, const std::string& target, const std::vector<PackEntry>& entries,
                   Progress& progress, std::string& error, std::map<size_t, std::string>& gone)
{
    int code = 0;
    zip_t* za = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, code);
        error = printable(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        return false;
    }
    progress.files = entries.size();
    progress.bytes = 0;
    progress.files_done = 0;
    progress.bytes_done = 0;
    for (const PackEntry& e : entries)
        progress.bytes += e.bytes;
    std::vector<std::unique_ptr<LazyFile>> files;
    for (const PackEntry& e : entries) {
        files.push_back(std::make_unique<LazyFile>(LazyFile{&s, e.dos_path, &progress, e.bytes}));
        zip_error_init(&files.back()->error);
        zip_source_t* source = zip_source_function(za, lazy_file_callback, files.back().get());
        if (source && zip_file_add(za, e.name.c_str(), source, ZIP_FL_ENC_UTF_8) >= 0)
            continue;
        if (source)
            zip_source_free(source);
        error = printable(zip_strerror(za));
        zip_discard(za);
        return false;
    }
    progress.ever_shown = false;
    show_progress(progress);
    bool ok = zip_close(za) == 0;
    if (!ok) {
        error = printable(zip_strerror(za));
        zip_discard(za);
    }
    // A stop is no file's fault: none is left out for it.
    const bool stopped = !ok && (progress.caller_stopped || work_cancelled() || s.session_over());
    for (size_t i = 0; i < files.size(); ++i) {
        if (!ok && !stopped && files[i]->unreadable)
            gone[i] = "could not be read";
        else if (!ok && !stopped && files[i]->shrank)
            gone[i] = "it shrank after it was checked";
        zip_error_fini(&files[i]->error);
    }
    return ok;
}

// The entries for the listed files, each once, those that resolve and
// have a name in the archive (archive_names); out gets a record for each.
std::vector<PackEntry> pack_entries(const MenuServices& s, const std::vector<std::string>& lines,
                                    size_t& missing, size_t& withheld, std::vector<Outgoing>& out)
{
    Resolved r = resolve_paths(s, lines);
    missing = r.missing;
    withheld = r.withheld;
    std::vector<std::optional<std::string>> names = archive_names(s, r.files);
    std::vector<ResolvedFile> packed;
    std::vector<PackEntry> entries;
    for (size_t i = 0; i < r.files.size(); ++i) {
        if (!names[i]) {
            ++missing;
            continue;
        }
        entries.push_back({r.files[i].dos_path, *names[i], packed.size()});
        packed.push_back(r.files[i]);
    }
    out = outgoing_files(s, packed);
    for (PackEntry& e : entries)
        e.bytes = out[e.index].bytes;
    return entries;
}

// The outcome of each entry that was to be packed; an archive that was
// written is noted with the bytes of its members.
void settle_packed(const MenuServices& s, std::vector<Outgoing>& out, const std::vector<PackEntry>& entries,
                   bool ok, bool caller_stopped, const std::string& target, const std::string& error)
{
    const bool ended = s.session_over();
    bool cancelled = work_cancelled() || ended || caller_stopped;
    const std::string why = ended            ? "the session ended"
                            : caller_stopped ? "the caller cancelled it"
                                             : "cannot write " + error;
    uint64_t members = 0;
    uint64_t member_files = 0;
    for (const PackEntry& e : entries) {
        Outgoing& o = out[e.index];
        o.result = ok ? FileResult::packed : cancelled ? FileResult::cancelled : FileResult::failed;
        o.reason = ok ? "" : why;
        members += o.charge;
        member_files += o.files;
    }
    if (ok && s.allowance)
        allowance_note_archive(*s.allowance, target, members, member_files);
    record_outcomes(s, out);
}

}  // namespace

// Each file named by its real path beneath its drive as wire_names.h makes
// it safe (by its 8.3 path with --classic, or where a real name came out
// the same as another's, or as a folder that another lies in; then
// " (N)"). A set that spans drives keeps the drive letter as the first
// folder, so C:\A.TXT and D:\A.TXT both survive.
std::vector<std::optional<std::string>> archive_names(const MenuServices& s,
                                                      const std::vector<ResolvedFile>& files)
{
    struct Named {
        std::string dos_name;
        std::string real_name;
    };
    std::vector<std::optional<Named>> named;
    std::set<char> drives;
    for (const ResolvedFile& f : files) {
        std::optional<std::string> name = archive_entry_name(f.dos_path);
        if (!name) {
            named.emplace_back();
            continue;
        }
        std::string real = s.settings->classic ? *name : wire_path(*name, s.relative_path(f.dos_path));
        named.push_back(Named{*name, real.empty() ? *name : real});
        drives.insert(upper(f.dos_path.substr(0, 1))[0]);
    }
    TakenNames taken;
    for (size_t i = 0; i < files.size(); ++i) {
        if (!named[i])
            continue;
        if (drives.size() > 1) {
            std::string letter = upper(files[i].dos_path.substr(0, 1)) + "/";
            named[i]->dos_name = letter + named[i]->dos_name;
            named[i]->real_name = letter + named[i]->real_name;
        }
        reserve_folders(taken, named[i]->real_name);
        reserve_folders(taken, named[i]->dos_name);
    }
    std::vector<std::optional<std::string>> names;
    for (const std::optional<Named>& n : named)
        names.push_back(n ? std::optional<std::string>(take_name(taken, n->real_name, n->dos_name))
                          : std::nullopt);
    return names;
}

std::optional<std::string> archive_entry_name(std::string_view dos_path)
{
    if (dos_path.size() < 4 || dos_path[1] != ':' || dos_path[2] != '\\')
        return std::nullopt;
    std::string name;
    std::string_view rest = dos_path.substr(3);
    while (true) {
        size_t end = rest.find('\\');
        std::string_view part = rest.substr(0, end);
        if (part.empty() || part == "." || part == ".." || part.find('/') != std::string_view::npos) {
            return std::nullopt;
        }
        name += printable(part);
        if (end == std::string_view::npos)
            return name;
        name += '/';
        rest = rest.substr(end + 1);
    }
}

void refuse_archive(const MenuServices& s, const std::string& target)
{
    unlink(target.c_str());
    if (s.allowance)
        s.allowance->archive_refused = true;
}

int16_t pack_archive(const MenuServices& s, const std::string& archive_name, const std::string& list_name)
{
    if (!is_bare_name(archive_name) || !is_bare_name(list_name)) {
        s.say("COMP.BAT needs the archive and the list as plain file names.");
        return 1;
    }
    std::optional<std::string> text = read_dos_file(s, WORK_DRIVE + list_name);
    if (!text) {
        s.say("Cannot pack: the list " + printable(list_name) + " cannot be read.");
        return 1;
    }
    size_t missing = 0;
    size_t withheld = 0;
    std::vector<Outgoing> out;
    std::vector<PackEntry> entries = pack_entries(s, parse_path_list(*text), missing, withheld, out);
    std::string target = s.real_path(WORK_DRIVE + archive_name);
    if (target.empty())
        target = s.work_dir + "/" + archive_name;
    if (!check_allowance(s, out)) {
        refuse_archive(s, target);
        record_outcomes(s, out);
        return 1;
    }
    if (entries.empty()) {
        // Nothing to pack: no archive, and the download that follows stays
        // quiet, so the caller reads why once.
        refuse_archive(s, target);
        record_outcomes(s, out);
        if (missing || !withheld)
            s.say(missing ? "Nothing to send: " + count_of(missing, "listed file") + " could not be found."
                          : "Nothing to send.");
        return 1;
    }
    // The members stored as they are is the most the archive takes.
    uint64_t members = 0;
    for (const PackEntry& e : entries)
        members += out[e.index].bytes;
    if (std::optional<std::string> short_of =
            work_space_short(s.work_dir, s.settings->work_reserve, members)) {
        refuse_archive(s, target);
        for (const PackEntry& e : entries) {
            out[e.index].result = FileResult::failed;
            out[e.index].reason = "cannot pack: " + *short_of;
        }
        record_outcomes(s, out);
        s.say("Cannot pack: " + *short_of + ".");
        return 1;
    }
    std::string error;
    bool ok = false;
    size_t changed = 0;
    Progress progress{&s, printable(archive_name)};
    for (int round = 0; round < 3 && !entries.empty() && !ok; ++round) {
        std::map<size_t, std::string> gone;
        ok = write_archive(s, target, entries, progress, error, gone);
        if (ok || gone.empty())
            break;
        for (auto i = gone.rbegin(); i != gone.rend(); ++i) {
            ++(i->second == "could not be read" ? missing : changed);
            out[entries[i->first].index].reason = i->second;
            entries.erase(entries.begin() + long(i->first));
        }
    }
    if (!ok)
        refuse_archive(s, target);
    settle_packed(s, out, entries, ok, progress.caller_stopped, target,
                  printable(archive_name) + ": " + error);
    std::string left_out = std::string(" left out of ") + printable(archive_name) + ".";
    if (missing)
        s.say(count_of(missing, "listed file") + " could not be found and " +
              (missing == 1 ? "was" : "were") + left_out);
    if (changed)
        s.say(count_of(changed, "listed file") + " changed after the check and " +
              (changed == 1 ? "was" : "were") + left_out);
    if (!ok && progress.caller_stopped)
        s.say("Packing cancelled.");
    else if (!ok && !entries.empty() && !s.session_over())
        s.say("Cannot write " + printable(archive_name) + ": " + error + ".");
    else if (!ok && entries.empty())
        s.say("Nothing to send.");
    struct stat st;
    // Where the archive goes out at once, its summary stands while the
    // sending starts rather than holding it up.
    const bool sent_next = s.settings->door_mode || !s.settings->download_command.empty();
    if (ok && !s.settings->classic && stat(target.c_str(), &st) == 0)
        (sent_next ? s.show : s.say)(printable(archive_name) + " holds " + count_of(entries.size(), "file") +
                                     ", " + size_text(uint64_t(st.st_size)) + ".");
    return ok ? 0 : 1;
}
