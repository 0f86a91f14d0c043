// The download command, given links to files held open.
#include "platform/downloads/send_command.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <utility>

#include "platform/downloads/child_errors.h"
#include "platform/downloads/child_process.h"
#include "platform/downloads/fixed_view.h"
#include "platform/downloads/menu_functions.h"
#include "platform/downloads/outcomes.h"
#include "platform/downloads/wire_names.h"
#include "platform/downloads/work_space.h"
#include "platform/unique_fd.h"

namespace {

// How long sz may wait for the caller's ZMODEM receiver to answer before
// the download is called off: sz itself would go on asking for half a
// minute or more while the caller reads only how to start it.
constexpr int ZMODEM_ANSWER_WAIT_MS = 10000;

// sz keeps file positions in 32 bits; a larger file would wrap mid-transfer.
constexpr uint64_t ZMODEM_SIZE_LIMIT = uint64_t(1) << 32;
// Descriptors left free for the child and the session while a download
// holds its files open.
constexpr rlim_t HELD_FD_MARGIN = 32;

bool is_sz(const std::string& program)
{
    std::string name = base_name(program);
    return name == "sz" || name == "lsz";
}

// A file to send, opened through the DOS view before the download command
// starts and held open until it ends.
struct HeldFile {
    UniqueFd fd;
    std::string name;  // the name it goes by, see sent_name
    size_t index;      // its place among the files asked for
};

struct HeldFiles {
    std::vector<HeldFile> files;
    size_t unreadable = 0;  // not a bare DOS name, or the DOS view would not open it
    size_t too_big = 0;     // 4 GiB or more, for sz
    size_t changed = 0;     // shorter than when it was checked
    size_t over = 0;        // past what one download may hold open
    // A copy that could not be made stops the download, and so does a
    // cancel (stopped); files already held are still in files.
    DownloadFailure failure;
    bool stopped = false;
    bool failed() const { return stopped || !failure.text.empty(); }
};

// The last component of a DOS path: "C:\DOCS\README.TXT" -> "README.TXT".
std::string dos_name(std::string_view dos_path)
{
    size_t cut = dos_path.find_last_of("\\:");
    return std::string(cut == std::string_view::npos ? dos_path : dos_path.substr(cut + 1));
}

// The name the receiver gets for a file: its real name made safe, or the
// 8.3 name the caller saw when that cannot be (and always with --classic).
std::string sent_name(const MenuServices& s, const std::string& dos_path)
{
    std::string dos = dos_name(dos_path);
    if (s.settings->classic)
        return dos;
    return wire_name_or(base_name(s.relative_path(dos_path)), dos);
}

// The lowest descriptor number a held file may not take: the files stop
// short of the open-file limit, so the child and the session keep room.
int held_fd_ceiling()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    rlim_t ceiling = limit.rlim_cur;
    if (ceiling == RLIM_INFINITY || ceiling > rlim_t(INT_MAX))
        ceiling = INT_MAX;
    return ceiling > HELD_FD_MARGIN ? int(ceiling - HELD_FD_MARGIN) : 0;
}

// How far the copies of a download have got, told at most once a second
// and only once they have taken a second.
struct Preparing {
    uint64_t total = 0;   // bytes of every file
    uint64_t before = 0;  // bytes of the files already copied
    std::chrono::steady_clock::time_point shown = std::chrono::steady_clock::now();
};

// Called as a copy goes on; false once the work is cancelled or the
// session is over.
bool tell_preparing(const MenuServices& s, Preparing& p, uint64_t done)
{
    if (work_cancelled() || s.session_over())
        return false;
    auto now = std::chrono::steady_clock::now();
    if (!s.settings->classic && now - p.shown >= std::chrono::seconds(1)) {
        p.shown = now;
        s.show("Preparing the download: " + size_text(p.before + done) + "/" + size_text(p.total));
    }
    return true;
}

// Opens each file through the DOS view and holds a copy of it as it was
// checked (fixed_view.h), each under a descriptor of 3 or more so that it
// survives the child's own set-up, and each under a name no other file of
// the download goes by. With zmodem, files sz cannot send are let go at
// once. Those let go are marked in out; a copy that cannot be made in the
// work folder ends it all, with error set.
HeldFiles hold_files(const MenuServices& s, const std::vector<ResolvedFile>& files, bool zmodem,
                     std::vector<Outgoing>& out)
{
    HeldFiles held;
    int ceiling = held_fd_ceiling();
    TakenNames names;
    Preparing preparing;
    for (const Outgoing& o : out)
        preparing.total += o.bytes;
    for (size_t i = 0; i < files.size(); ++i) {
        std::string name = dos_name(files[i].dos_path);
        FilePtr file(is_bare_name(name) ? s.open_file(files[i].dos_path) : nullptr);
        if (!file) {
            ++held.unreadable;
            out[i].reason = s.real_path(files[i].dos_path).empty() ? "it vanished after it was checked"
                                                                   : "could not be read";
            continue;
        }
        if (zmodem && out[i].bytes >= ZMODEM_SIZE_LIMIT) {
            ++held.too_big;
            out[i].reason = "4 GiB or more cannot go by ZMODEM";
            continue;
        }
        FixedView view;
        if (upper(files[i].dos_path.substr(0, 3)) == WORK_DRIVE) {
            // The work folder is the session's own, and what it holds (the
            // archive just packed) is written by nothing else: a copy would
            // only take its room twice.
            view.status = ViewStatus::made;
            view.fd.reset(fcntl(fileno(file.get()), F_DUPFD_CLOEXEC, 3));
        } else if (std::optional<std::string> short_of =
                       work_space_short(s.work_dir, s.settings->work_reserve, out[i].bytes)) {
            held.failure = {0, *short_of};
            settle_all(out, i, FileResult::failed, failure_reason(held.failure), false);
            return held;
        } else {
            view = make_fixed_view(fileno(file.get()), out[i].bytes, s.work_dir,
                                   [&](uint64_t done) { return tell_preparing(s, preparing, done); });
        }
        preparing.before += out[i].bytes;
        if (view.status == ViewStatus::shrank) {
            ++held.changed;
            out[i].reason = "it shrank from " + std::to_string(out[i].bytes) + " to " +
                            std::to_string(view.got) + " bytes after it was checked";
            continue;
        }
        if (view.status == ViewStatus::cancelled) {
            held.stopped = true;
            for (const HeldFile& f : held.files)
                out[f.index].reason = "the session ended";
            settle_all(out, i, FileResult::cancelled, "the session ended", false);
            return held;
        }
        if (view.status != ViewStatus::made) {
            held.failure = {view.error, "cannot copy " + name + " into the work folder"};
            settle_all(out, i, FileResult::failed, failure_reason(held.failure), false);
            return held;
        }
        UniqueFd fd(fcntl(view.fd.get(), F_DUPFD_CLOEXEC, 3));
        if (!fd.valid() || fd.get() >= ceiling) {
            held.over = files.size() - i;
            settle_all(out, i, FileResult::failed, "more files than one download holds", false);
            break;
        }
        std::string wanted = sent_name(s, files[i].dos_path);
        held.files.push_back({std::move(fd), take_name(names, wanted, name), i});
    }
    return held;
}

// Tells the caller which files will not be sent and why, and returns
// whether any file is left to send.
bool tell_left_out(const MenuServices& s, const HeldFiles& held)
{
    std::string first = held.files.empty() ? "" : " beyond the first " + std::to_string(held.files.size());
    std::pair<size_t, std::string> reasons[] = {
        {held.unreadable, " could not be read"},
        {held.too_big, " of 4 GiB or more cannot go by ZMODEM"},
        {held.changed, " changed after the check"},
        {held.over, first + (held.over == 1 ? " does" : " do") + " not fit in one download"},
    };
    size_t last = 0;
    for (size_t i = 0; i < std::size(reasons); ++i) {
        if (reasons[i].first)
            last = i;
    }
    for (size_t i = 0; i < std::size(reasons); ++i) {
        if (!reasons[i].first)
            continue;
        bool nothing_left = held.files.empty() && i == last;
        s.say(count_of(reasons[i].first, "file") + reasons[i].second +
              (nothing_left ? "; nothing to send." : " and will not be sent."));
    }
    // A download holds every file open until it ends.
    if (held.over)
        s.say("The sysop can raise the open-file limit for more (ulimit -n, LimitNOFILE=).");
    return !held.files.empty();
}

// Whether a process that inherits fd finds the same file at
// /proc/self/fd/N, which is all the links of a download lead to.
bool proc_shows(int fd)
{
    struct stat by_path, by_fd;
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    return stat(path.c_str(), &by_path) == 0 && fstat(fd, &by_fd) == 0 && by_path.st_dev == by_fd.st_dev &&
           by_path.st_ino == by_fd.st_ino;
}

// A fresh folder of the download's own, hidden in the work directory (the
// DOS view leaves dot-names out), removed with whatever is in it when the
// download is over, however it ended.
class SendFolder {
public:
    explicit SendFolder(const std::string& work_dir) : path_(work_dir + "/.download-XXXXXX")
    {
        if (!mkdtemp(path_.data())) {
            error_ = errno;
            path_.clear();
        }
    }
    ~SendFolder()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    SendFolder(const SendFolder&) = delete;
    SendFolder& operator=(const SendFolder&) = delete;

    const std::string& path() const { return path_; }
    // errno of the failed creation, 0 when the folder is there.
    int error() const { return error_; }

private:
    std::string path_;
    int error_ = 0;
};

// In the folder, one link to /proc/self/fd/N for each held file, named as
// it goes by in a numbered subfolder of its own ("1/readme.txt",
// "2/readme.txt"), so that files of the same name in different folders stay
// apart and the receiver gets that name. links gets their paths relative to
// the folder; returns 0, or errno of the step that failed.
int make_links(const std::string& folder, const std::vector<HeldFile>& files, std::vector<std::string>& links)
{
    for (const HeldFile& f : files) {
        std::string sub = std::to_string(links.size() + 1);
        std::string link = sub + "/" + f.name;
        std::string target = "/proc/self/fd/" + std::to_string(f.fd.get());
        if (mkdir((folder + "/" + sub).c_str(), 0700) != 0)
            return errno;
        if (symlink(target.c_str(), (folder + "/" + link).c_str()) != 0)
            return errno;
        links.push_back(link);
    }
    return 0;
}

// Tells the caller why the download could not start, gives the held files
// that reason for the log, and returns the menu function's failure.
int16_t not_started(const MenuServices& s, const HeldFiles& held, std::vector<Outgoing>& out,
                    const DownloadFailure& failure)
{
    for (const HeldFile& f : held.files)
        out[f.index].reason = failure_reason(failure);
    s.say(failure_message(failure));
    return 1;
}

// sz's own account of how a transfer ended: 128 when the protocol gave up,
// which with a caller still there is the caller's receiver calling it off
// (the cancel a ZMODEM receiver sends, or Ctrl-X typed five times), and
// 128 + N after signal N, which sz catches to cancel the receiver's side.
std::string zmodem_failure(const std::string& what, const std::string& program, const ChildResult& r)
{
    constexpr int GAVE_UP = 128;
    if (r.unanswered)
        return NO_ZMODEM_MESSAGE;
    if (r.stalled)
        return STALLED_MESSAGE;
    if (r.caller_cancelled)
        return what + " cancelled.";
    if (r.kind == ChildResult::exited && r.code == GAVE_UP)
        return what + " cancelled.";
    if (r.kind == ChildResult::exited && r.code > GAVE_UP && r.code < GAVE_UP + 65)
        return child_failure(what, program, {ChildResult::signalled, r.code - GAVE_UP});
    return child_failure(what, program, r);
}

}  // namespace

int16_t send_with_command(const MenuServices& s, const std::vector<ResolvedFile>& files,
                          std::vector<Outgoing>& out, bool* no_receiver)
{
    const DownloadSettings& o = *s.settings;
    std::vector<std::string> words;
    if (o.download_command.empty()) {
        // -vv: this sz then names the ZMODEM header that ended a failed
        // transfer, for the log, and shows each file's progress and closing
        // line, which tell a file that went from one the receiver skipped
        // (outcomes.h). The progress costs it nothing measurable.
        // --resume: a receiver that kept part of a file from a broken
        // download continues it; the copy sent keeps the original's size
        // and date, so it is offered as the same file each time.
        words = {"sz", "--zmodem", "--binary", "--resume", "--try-8k", "--restricted", "-vv"};
        if (o.zmodem_escape)
            words.push_back("--escape");
        words.push_back("--");
    } else {
        words = split_words(o.download_command);
    }
    if (words.empty()) {
        DownloadFailure empty{0, "the download command is empty"};
        settle_all(out, 0, FileResult::failed, failure_reason(empty), false);
        s.say(failure_message(empty));
        return 1;
    }
    const bool sz = is_sz(words[0]);
    HeldFiles held = hold_files(s, files, sz, out);
    if (held.stopped)
        return 1;
    if (held.failed())
        return not_started(s, held, out, held.failure);
    if (!tell_left_out(s, held))
        return 1;
    if (!proc_shows(held.files.front().fd.get()))
        return not_started(s, held, out, {0, "/proc is not mounted, so the files cannot be handed over"});
    SendFolder folder(s.work_dir);
    if (folder.error())
        return not_started(s, held, out, {folder.error(), "cannot make a folder in the work directory"});
    std::vector<std::string> links;
    if (int error = make_links(folder.path(), held.files, links))
        return not_started(s, held, out, {error, "cannot link the files in the work directory"});
    words.insert(words.end(), links.begin(), links.end());
    // The command's standard error is taken in for the log, never passed on.
    ChildErrors errors;
    ChildPlace place{folder.path(), {}, errors.child_fd()};
    for (const HeldFile& f : held.files)
        place.kept_fds.push_back(f.fd.get());
    if (sz && errors.child_fd() >= 0) {
        place.answered = [&errors] { return errors.receiver_answered(); };
        place.answer_within_ms = ZMODEM_ANSWER_WAIT_MS;
        // sz shows its progress every few blocks; none for the stall time
        // is a receiver that stopped taking, and the copies go with sz.
        place.progress = [&errors] { return errors.progress(); };
        place.stall_ms = o.stall_timeout_ms;
    }
    // What the caller's side still sends once the command has ended never
    // turns into keys.
    MenuServices line = s;
    line.take_back = [&s] {
        s.take_back();
        s.watch_line();
    };
    // Where a link follows a receiver that never answered, it is offered
    // at once, in place of the failure message and its pause.
    if (no_receiver) {
        line.say = [&s](const std::string& text) {
            if (text != NO_ZMODEM_MESSAGE)
                s.say(text);
        };
    }
    ChildResult result;
    int16_t status = 0;
    if (sz) {
        s.show("Start your ZMODEM download now; to cancel, press Ctrl-X five times.");
        // The report is read once sz has ended, before its failure is told.
        auto describe = [&](const std::string& what, const std::string& program, const ChildResult& r) {
            return looks_rewritten(errors.finish(), r, o.zmodem_escape) ? std::string(REWRITTEN_MESSAGE)
                                                                        : zmodem_failure(what, program, r);
        };
        status = run_handed_over(line, words, "Download", place, &result, describe);
    } else {
        status = run_handed_over(line, words, "Download", place, &result);
    }
    if (no_receiver)
        *no_receiver = sz && result.unanswered;
    std::vector<Outgoing*> sent;
    for (const HeldFile& f : held.files)
        sent.push_back(&out[f.index]);
    settle_command(sent, links, sz, words[0], result, errors.finish(), o.zmodem_escape);
    // A failure that sent nothing has said all there is to say; otherwise
    // the line counts every file asked for, those left out too.
    bool any_sent = std::any_of(sent.begin(), sent.end(),
                                [](const Outgoing* f) { return f->result == FileResult::sent; });
    std::vector<Outgoing*> asked;
    for (Outgoing& f : out)
        asked.push_back(&f);
    if ((status == 0 || any_sent) && !s.session_over())
        s.say(with_day_left(s, sent_line(asked), asked));
    return status;
}
