// The menu functions' work: parsing the module's parameter strings, sending
// files through the download command or copying them into a folder, running
// a sysop's program, and the built-in packer that writes TAGLIST.ZIP.
//
// A child program runs with fork and execvp, never through a shell, with the
// connection the session hands over as its standard input and output, in a
// process group of its own. Only one child runs at a time. While it runs the
// session waits on its pidfd (carrying its bytes where the connection needs
// it); when the session ends or menu_kill_child (which a signal handler may
// call) cancels the work, the whole group gets SIGTERM, then SIGKILL after a
// short grace, so whatever a sysop's script started goes too.
//
// Every file the caller gets is read through the DOS view's own open, which
// resolves beneath the drive, opens without blocking and takes only regular
// files, so a link or FIFO planted after the list was made cannot lead
// elsewhere or hang the work. The local copy and the packer read the opened
// file themselves. A download command never sees a real path: each file is
// opened before it starts and the descriptor is held, inherited by the
// command (exactly those descriptors beyond 0-2 are), and named in a fresh
// hidden folder of the work directory by a link "N/DOSNAME" to
// /proc/self/fd/<descriptor>; the command runs in that folder, which is
// removed with everything in it once the command has ended.
#include "platform/downloads/menu_core.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <utility>

#include "platform/door/menu_binding.h"
#include "platform/printable.h"
#include "platform/unique_fd.h"

namespace {

// The work directory as the module sees it.
constexpr const char* WORK_DRIVE = "A:\\";
// sz keeps file positions in 32 bits; a larger file would wrap mid-transfer.
constexpr uint64_t ZMODEM_SIZE_LIMIT = uint64_t(1) << 32;
// A list file larger than this is not one the module wrote.
constexpr size_t MAX_LIST_BYTES = 64u << 20;
// Descriptors left free for the child and the session while a download
// holds its files open.
constexpr rlim_t HELD_FD_MARGIN = 32;
// How many "name (N).ext" alternatives a local copy tries.
constexpr int MAX_COPY_SUFFIX = 9999;

// How long a stopped child's group has after SIGTERM before SIGKILL.
constexpr int STOP_GRACE_MS = 500;
// Without pidfds (kernels before 5.3) a child's end is looked for this often.
constexpr int EXIT_CHECK_MS = 55;

std::atomic<bool> cancel_requested{false};
// Readable once the work is cancelled; its write end is what a signal
// handler may touch.
int cancel_pipe_read = -1;
std::atomic<int> cancel_pipe_write{-1};

// Makes the cancel pipe once, and empties it of an earlier cancel.
void open_cancel_pipe()
{
    if (cancel_pipe_read < 0) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        cancel_pipe_read = fds[0];
        cancel_pipe_write.store(fds[1]);
    }
    char buf[64];
    while (read(cancel_pipe_read, buf, sizeof buf) > 0) {}
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return out;
}

// "1 file" or "3 files".
std::string count_of(size_t n, const char* noun)
{
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string reason(int error) { return printable(std::strerror(error)); }

std::string base_name(std::string_view path)
{
    size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A plain file name: no folder, no drive, not "." or "..", printable ASCII.
bool is_bare_name(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name) {
        if (c < 33 || c > 126 || c == '/' || c == '\\' || c == ':')
            return false;
    }
    return true;
}

bool is_directory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The whole of a file the DOS view opens, or none when it cannot be read.
std::optional<std::string> read_dos_file(const MenuServices& s, const std::string& dos_path)
{
    FilePtr file(s.open_file(dos_path));
    if (!file)
        return std::nullopt;
    std::string text;
    char block[16384];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file.get())) > 0) {
        text.append(block, n);
        if (text.size() > MAX_LIST_BYTES)
            return std::nullopt;
    }
    if (std::ferror(file.get()))
        return std::nullopt;
    return text;
}

struct ResolvedFile {
    std::string dos_path;
    std::string real_path;
};

struct Resolved {
    std::vector<ResolvedFile> files;
    size_t missing = 0;
};

// Each path once (DOS names are case-blind), with the ones that no longer
// resolve counted and left out.
Resolved resolve_paths(const MenuServices& s, const std::vector<std::string>& dos_paths)
{
    Resolved r;
    std::set<std::string> seen;
    for (const std::string& dos_path : dos_paths) {
        if (!seen.insert(upper(dos_path)).second)
            continue;
        std::string real = s.real_path(dos_path);
        if (real.empty()) {
            ++r.missing;
            continue;
        }
        r.files.push_back({dos_path, real});
    }
    return r;
}

// ---------------------------------------------------------------------------
// Child programs

struct ChildResult {
    enum Kind { exited, signalled, not_started, lost } kind = exited;
    int code = 0;  // exit status, signal number or errno
    bool ok() const { return kind == exited && code == 0; }
};

// Tells the parent why the child could not start, then ends the child.
[[noreturn]] void child_fail(int report_fd)
{
    int error = errno;
    ssize_t ignored = write(report_fd, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

// Where a child runs, and the descriptors beyond standard input, output
// and error that it keeps (the files a download hands it); every other one
// is closed on exec.
struct ChildPlace {
    std::string dir;
    std::vector<int> kept_fds;
};

// In the forked child: a process group of its own (in the terminal's
// foreground when foreground_fd says so), the connection joined to standard
// input and output, the place's folder, what the host set for itself undone
// (ignored signals, a blocked mask, inherited descriptors but the kept
// ones), then argv.
[[noreturn]] void exec_child(char** argv, ChildIo io, const ChildPlace& place, bool quiet_stderr,
                             int report_fd, int foreground_fd)
{
    setpgid(0, 0);
    if (foreground_fd >= 0) {
        // A background group may take the foreground only with SIGTTOU held.
        sigset_t ttou;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        sigprocmask(SIG_BLOCK, &ttou, nullptr);
        tcsetpgrp(foreground_fd, getpid());
    }
    int in = io.in_fd;
    int out = io.out_fd;
    if (out == 0 && in != 0)
        out = fcntl(out, F_DUPFD_CLOEXEC, 3);
    if (out < 0)
        child_fail(report_fd);
    if (in != 0 && dup2(in, 0) < 0)
        child_fail(report_fd);
    if (out != 1 && dup2(out, 1) < 0)
        child_fail(report_fd);
    fcntl(0, F_SETFD, 0);
    fcntl(1, F_SETFD, 0);
    if (quiet_stderr) {
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0)
            dup2(null, 2);
    }
    if (!place.dir.empty() && chdir(place.dir.c_str()) != 0)
        child_fail(report_fd);
    for (int sig = 1; sig < NSIG; ++sig)
        signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
    for (int fd : place.kept_fds) {
        if (fcntl(fd, F_SETFD, 0) != 0)
            child_fail(report_fd);
    }
    execvp(argv[0], argv);
    child_fail(report_fd);
}

// Whether two descriptors are the same open file or terminal.
bool same_file(int a, int b)
{
    struct stat sa, sb;
    if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// While a child runs, a Ctrl-C or Ctrl-\ typed on a local terminal stops the
// child, not the browser, as with system(3).
class InterruptsIgnored {
public:
    InterruptsIgnored()
    {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &old_int_);
        sigaction(SIGQUIT, &ignore, &old_quit_);
    }
    ~InterruptsIgnored()
    {
        sigaction(SIGINT, &old_int_, nullptr);
        sigaction(SIGQUIT, &old_quit_, nullptr);
    }
    InterruptsIgnored(const InterruptsIgnored&) = delete;
    InterruptsIgnored& operator=(const InterruptsIgnored&) = delete;

private:
    struct sigaction old_int_ = {};
    struct sigaction old_quit_ = {};
};

// A child in a group of its own may read the connection only from the
// terminal's foreground. When the connection is Varok's controlling
// terminal and Varok has its foreground, the child's group gets it while it
// runs and Varok takes it back afterwards; anything else is left alone.
class ForegroundHandOver {
public:
    explicit ForegroundHandOver(int fd)
    {
        if (isatty(fd) && tcgetpgrp(fd) == getpgrp())
            fd_ = fd;
    }
    ~ForegroundHandOver()
    {
        if (fd_ < 0)
            return;
        sigset_t ttou, old;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        sigprocmask(SIG_BLOCK, &ttou, &old);
        tcsetpgrp(fd_, getpgrp());
        sigprocmask(SIG_SETMASK, &old, nullptr);
    }
    ForegroundHandOver(const ForegroundHandOver&) = delete;
    ForegroundHandOver& operator=(const ForegroundHandOver&) = delete;

    // The terminal to hand over, -1 when there is none.
    int fd() const { return fd_; }
    // The parent's half; the child does the same, whichever runs first.
    void give(pid_t group)
    {
        if (fd_ >= 0)
            tcsetpgrp(fd_, group);
    }

private:
    int fd_ = -1;
};

// True once the child has exited; it stays unreaped, so its pid and group
// id cannot be taken by another process meanwhile.
bool has_exited(pid_t pid)
{
    siginfo_t info = {};
    return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Waits at most ms for the child to exit, on its pidfd where there is one.
void wait_for_exit(pid_t pid, int pidfd, int ms)
{
    for (int waited = 0; waited < ms && !has_exited(pid); waited += EXIT_CHECK_MS) {
        pollfd p = {pidfd, POLLIN, 0};
        poll(&p, 1, pidfd >= 0 ? ms - waited : EXIT_CHECK_MS);
    }
}

// Ends the child and everything in its group: SIGTERM first (sz then tells
// the caller's receiver that the transfer is off), SIGKILL for whatever is
// left once the child has gone or the grace is over. The child is reaped by
// the caller, after the SIGKILL, so the group id is still its own.
void stop_group(pid_t pid, int pidfd)
{
    kill(-pid, SIGTERM);
    wait_for_exit(pid, pidfd, STOP_GRACE_MS);
    kill(-pid, SIGKILL);
}

// Waits while the child runs; stops its group when the work is cancelled or
// the session ends first.
void await_child(const MenuServices& s, pid_t pid, int pidfd)
{
    int timeout = pidfd >= 0 ? -1 : EXIT_CHECK_MS;
    while (true) {
        ChildWait w = s.wait_child(pidfd, cancel_pipe_read, timeout);
        if (w == ChildWait::ended)
            return;
        if (w == ChildWait::timed_out) {
            if (has_exited(pid))
                return;
            continue;
        }
        stop_group(pid, pidfd);
        return;
    }
}

// Runs words as a program at place with io as its standard input and
// output, and waits for it. In door mode a standard error that is the
// caller's connection too is silenced, so a child's chatter cannot break a
// transfer.
ChildResult run_child(const MenuServices& s, const std::vector<std::string>& words, ChildIo io,
                      const ChildPlace& place)
{
    std::vector<char*> argv;
    for (const std::string& w : words)
        argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    bool quiet_stderr = s.options->door_mode() &&
                        (same_file(2, io.out_fd) || same_file(2, io.in_fd) || same_file(2, io.caller_fd));
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return {ChildResult::not_started, errno};
    InterruptsIgnored interrupts_ignored;
    ForegroundHandOver foreground(io.in_fd);
    pid_t pid = fork();
    if (pid < 0) {
        int error = errno;
        close(report[0]);
        close(report[1]);
        return {ChildResult::not_started, error};
    }
    if (pid == 0)
        exec_child(argv.data(), io, place, quiet_stderr, report[1], foreground.fd());
    setpgid(pid, pid);
    foreground.give(pid);
    close(report[1]);
    int child_error = 0;
    ssize_t n;
    do {
        n = read(report[0], &child_error, sizeof child_error);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (n != sizeof child_error)
        await_child(s, pid, pidfd.get());
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    int wait_error = errno;
    if (n == sizeof child_error)
        return {ChildResult::not_started, child_error};
    if (waited < 0)
        return {ChildResult::lost, wait_error};
    if (WIFSIGNALED(status))
        return {ChildResult::signalled, WTERMSIG(status)};
    return {ChildResult::exited, WEXITSTATUS(status)};
}

// One line for the caller on why a child failed; what names the work.
std::string child_failure(const std::string& what, const std::string& program, const ChildResult& r)
{
    std::string name = printable(base_name(program));
    switch (r.kind) {
    case ChildResult::not_started: return what + " failed: cannot run " + name + " (" + reason(r.code) + ").";
    case ChildResult::signalled:
        return what + " stopped: " + name + " was ended by signal " + std::to_string(r.code) + ".";
    case ChildResult::lost: return what + " failed: lost track of " + name + " (" + reason(r.code) + ").";
    case ChildResult::exited: break;
    }
    return what + " failed: " + name + " exited with status " + std::to_string(r.code) + ".";
}

// Hands the connection to a child program at place and takes it back
// afterwards; a failure is told once the screen is the host's again.
int16_t run_handed_over(const MenuServices& s, const std::vector<std::string>& words, const std::string& what,
                        const ChildPlace& place)
{
    ChildIo io = s.hand_over();
    ChildResult r = run_child(s, words, io, place);
    s.take_back();
    if (r.ok())
        return 0;
    // A caller who has gone, or whose time is up, is told nothing more.
    if (!s.session_over())
        s.say(child_failure(what, words[0], r));
    return 1;
}

// ---------------------------------------------------------------------------
// Download

bool is_sz(const std::string& program)
{
    std::string name = base_name(program);
    return name == "sz" || name == "lsz";
}

// A file to send, opened through the DOS view before the download command
// starts and held open until it ends.
struct HeldFile {
    UniqueFd fd;
    std::string name;  // the DOS name the caller saw
};

struct HeldFiles {
    std::vector<HeldFile> files;
    size_t unreadable = 0;  // not a bare DOS name, or the DOS view would not open it
    size_t too_big = 0;     // 4 GiB or more, for sz
    size_t over = 0;        // past what one download may hold open
};

// The last component of a DOS path: "C:\DOCS\README.TXT" -> "README.TXT".
std::string dos_name(std::string_view dos_path)
{
    size_t cut = dos_path.find_last_of("\\:");
    return std::string(cut == std::string_view::npos ? dos_path : dos_path.substr(cut + 1));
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

// Opens each file through the DOS view, each under a descriptor of 3 or
// more so that it survives the child's own set-up. With zmodem, files sz
// cannot send are let go at once.
HeldFiles hold_files(const MenuServices& s, const std::vector<ResolvedFile>& files, bool zmodem)
{
    HeldFiles held;
    int ceiling = held_fd_ceiling();
    for (size_t i = 0; i < files.size(); ++i) {
        std::string name = dos_name(files[i].dos_path);
        FilePtr file(is_bare_name(name) ? s.open_file(files[i].dos_path) : nullptr);
        if (!file) {
            ++held.unreadable;
            continue;
        }
        UniqueFd fd(fcntl(fileno(file.get()), F_DUPFD_CLOEXEC, 3));
        if (!fd.valid() || fd.get() >= ceiling) {
            held.over = files.size() - i;
            break;
        }
        struct stat st;
        if (fstat(fd.get(), &st) != 0) {
            ++held.unreadable;
        } else if (zmodem && uint64_t(st.st_size) >= ZMODEM_SIZE_LIMIT) {
            ++held.too_big;
        } else {
            held.files.push_back({std::move(fd), name});
        }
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
        {held.over, first + " do not fit in one download"},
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

// In the folder, one link to /proc/self/fd/N for each held file, named by
// its DOS name in a numbered subfolder of its own ("1/README.TXT",
// "2/README.TXT"), so that files of the same name in different folders stay
// apart and the receiver gets the name the caller saw. links gets their
// paths relative to the folder; returns 0, or errno of the step that failed.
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

// Sends the files with the download command: the door's default sz, or the
// sysop's --download-command. Each file is opened through the DOS view
// first and the command gets links to those open files, so a file swapped
// for a link, a FIFO or anything else once the list was made is never what
// it reads. The links stay valid only while the command runs.
int16_t send_with_command(const MenuServices& s, const std::vector<ResolvedFile>& files)
{
    const Options& o = *s.options;
    std::vector<std::string> words;
    if (o.download_command.empty()) {
        words = {"sz", "--zmodem", "--binary", "--try-8k", "--restricted", "--"};
    } else {
        words = split_words(o.download_command);
    }
    if (words.empty()) {
        s.say("Download failed: the download command is empty.");
        return 1;
    }
    HeldFiles held = hold_files(s, files, is_sz(words[0]));
    if (!tell_left_out(s, held))
        return 1;
    if (!proc_shows(held.files.front().fd.get())) {
        s.say("Download failed: /proc is not mounted, so the files cannot be handed over.");
        return 1;
    }
    SendFolder folder(s.work_dir);
    if (folder.error()) {
        s.say("Download failed: cannot make a folder in the work directory (" + reason(folder.error()) +
              ").");
        return 1;
    }
    std::vector<std::string> links;
    if (int error = make_links(folder.path(), held.files, links)) {
        s.say("Download failed: cannot link the files in the work directory (" + reason(error) + ").");
        return 1;
    }
    words.insert(words.end(), links.begin(), links.end());
    ChildPlace place{folder.path(), {}};
    for (const HeldFile& f : held.files)
        place.kept_fds.push_back(f.fd.get());
    return run_handed_over(s, words, "Download", place);
}

// A new file in dir for name, never one that exists: "name.ext", then
// "name (1).ext", "name (2).ext"... Returns the descriptor, or -1 with errno.
int create_unique(const std::string& dir, const std::string& name, std::string& created)
{
    size_t dot = name.find_last_of('.');
    if (dot == 0 || dot == std::string::npos)
        dot = name.size();
    for (int i = 0; i <= MAX_COPY_SUFFIX; ++i) {
        std::string candidate = name;
        if (i > 0)
            candidate = name.substr(0, dot) + " (" + std::to_string(i) + ")" + name.substr(dot);
        created = dir + "/" + candidate;
        int fd = open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

bool write_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

enum class CopyStatus { copied, unreadable, unwritable };

// Copies one file into dir under its real name; a partial copy is removed.
// On unwritable, error holds errno.
CopyStatus copy_one(const MenuServices& s, const ResolvedFile& f, const std::string& dir, int& error)
{
    FilePtr in(s.open_file(f.dos_path));
    if (!in)
        return CopyStatus::unreadable;
    std::string created;
    UniqueFd out(create_unique(dir, base_name(f.real_path), created));
    if (!out.valid()) {
        error = errno;
        return CopyStatus::unwritable;
    }
    char block[65536];
    bool read_failed = false;
    bool write_failed = false;
    while (true) {
        size_t n = std::fread(block, 1, sizeof block, in.get());
        if (n == 0) {
            read_failed = std::ferror(in.get()) != 0;
            break;
        }
        if (cancel_requested.load() || !write_all(out.get(), block, n)) {
            error = cancel_requested.load() ? ECANCELED : errno;
            write_failed = true;
            break;
        }
    }
    if (!read_failed && !write_failed) {
        if (close(out.release()) == 0)
            return CopyStatus::copied;
        error = errno;
        write_failed = true;
    }
    unlink(created.c_str());
    return write_failed ? CopyStatus::unwritable : CopyStatus::unreadable;
}

// Local mode: copies the files into the download folder and says how many
// went where. The first file that cannot be written stops the copy.
int16_t copy_to_download_folder(const MenuServices& s, const std::vector<ResolvedFile>& files)
{
    std::string dir = download_folder(s);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        s.say("Cannot copy: the download folder " + printable(dir) + " is not a folder.");
        return 1;
    }
    size_t copied = 0;
    size_t unreadable = 0;
    int error = 0;
    bool stopped = false;
    for (const ResolvedFile& f : files) {
        CopyStatus c = copy_one(s, f, dir, error);
        if (c == CopyStatus::copied)
            ++copied;
        if (c == CopyStatus::unreadable)
            ++unreadable;
        if (c == CopyStatus::unwritable) {
            stopped = true;
            break;
        }
    }
    std::string where = printable(dir);
    if (stopped && copied == 0) {
        s.say("Cannot write to the download folder " + where + ": " + reason(error) + ".");
        return 1;
    }
    std::string text = "Copied " + (stopped || unreadable ? std::to_string(copied) + " of " : "") +
                       count_of(files.size(), "file") + " to " + where;
    if (stopped)
        text += ", then: " + reason(error);
    if (unreadable)
        text += " (" + std::to_string(unreadable) + " could not be read)";
    s.say(text + ".");
    return stopped || unreadable ? 1 : 0;
}

// ---------------------------------------------------------------------------
// The built-in packer

// One file of the archive, read through the DOS view only while libzip
// writes it, so thousands of entries never hold thousands of descriptors.
struct LazyFile {
    const MenuServices* services;
    std::string dos_path;
    FILE* file = nullptr;
    bool unreadable = false;
    zip_error_t error{};
};

zip_int64_t lazy_file_fail(LazyFile* f, int zip_code, int system_code)
{
    zip_error_set(&f->error, zip_code, system_code);
    return -1;
}

// The stat a libzip source reports: size and time from the opened file.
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
    zs->size = zip_uint64_t(st.st_size);
    zs->mtime = st.st_mtime;
    zs->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
    return sizeof(zip_stat_t);
}

zip_int64_t lazy_file_callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto* f = static_cast<LazyFile*>(state);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        f->file = f->services->open_file(f->dos_path);
        if (!f->file) {
            f->unreadable = true;
            return lazy_file_fail(f, ZIP_ER_OPEN, ENOENT);
        }
        return 0;
    case ZIP_SOURCE_READ: {
        if (cancel_requested.load() || f->services->session_over()) {
            return lazy_file_fail(f, ZIP_ER_CANCELLED, 0);
        }
        size_t n = std::fread(data, 1, size_t(len), f->file);
        if (std::ferror(f->file))
            return lazy_file_fail(f, ZIP_ER_READ, errno);
        return zip_int64_t(n);
    }
    case ZIP_SOURCE_CLOSE:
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
};

// Writes the archive at target with entries. On failure, error says why and
// gone holds the entries whose files vanished while the archive was written.
bool write_archive(const MenuServices& s, const std::string& target, const std::vector<PackEntry>& entries,
                   std::string& error, std::set<size_t>& gone)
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
    std::vector<std::unique_ptr<LazyFile>> files;
    for (const PackEntry& e : entries) {
        files.push_back(std::make_unique<LazyFile>(LazyFile{&s, e.dos_path}));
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
    bool ok = zip_close(za) == 0;
    if (!ok) {
        error = printable(zip_strerror(za));
        zip_discard(za);
    }
    for (size_t i = 0; i < files.size(); ++i) {
        if (!ok && files[i]->unreadable)
            gone.insert(i);
        zip_error_fini(&files[i]->error);
    }
    return ok;
}

// The entries for the listed files: each once, those that resolve, named
// beneath their drive. A list that spans drives keeps the drive letter as
// the first folder, so C:\A.TXT and D:\A.TXT both survive.
std::vector<PackEntry> pack_entries(const MenuServices& s, const std::vector<std::string>& lines,
                                    size_t& missing)
{
    Resolved r = resolve_paths(s, lines);
    missing = r.missing;
    std::vector<PackEntry> entries;
    std::set<char> drives;
    for (const ResolvedFile& f : r.files) {
        std::optional<std::string> name = archive_entry_name(f.dos_path);
        if (!name) {
            ++missing;
            continue;
        }
        entries.push_back({f.dos_path, *name});
        drives.insert(upper(f.dos_path.substr(0, 1))[0]);
    }
    if (drives.size() > 1) {
        for (PackEntry& e : entries)
            e.name = upper(e.dos_path.substr(0, 1)) + "/" + e.name;
    }
    return entries;
}

// Packs the files that the list names into the archive, both bare names in
// the work directory, replacing an archive that is there. Without a single
// file to pack no archive is left behind, so a stale one is never sent.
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
    std::vector<PackEntry> entries = pack_entries(s, parse_path_list(*text), missing);
    std::string target = s.real_path(WORK_DRIVE + archive_name);
    if (target.empty())
        target = s.work_dir + "/" + archive_name;
    std::string error;
    bool ok = false;
    for (int round = 0; round < 3 && !entries.empty() && !ok; ++round) {
        std::set<size_t> gone;
        ok = write_archive(s, target, entries, error, gone);
        if (ok || gone.empty())
            break;
        missing += gone.size();
        for (auto i = gone.rbegin(); i != gone.rend(); ++i)
            entries.erase(entries.begin() + long(*i));
    }
    if (!ok)
        unlink(target.c_str());
    if (missing)
        s.say(count_of(missing, "listed file") + " could not be found and " +
              (missing == 1 ? "was" : "were") + " left out of " + printable(archive_name) + ".");
    if (!ok && !entries.empty())
        s.say("Cannot write " + printable(archive_name) + ": " + error + ".");
    return ok ? 0 : 1;
}

}  // namespace

void menu_kill_child()
{
    cancel_requested.store(true);
    int fd = cancel_pipe_write.load();
    if (fd >= 0) {
        ssize_t ignored = write(fd, "x", 1);
        (void)ignored;
    }
}

ChildWait wait_for_child_only(int child_fd, int cancel_fd, int timeout_ms)
{
    pollfd fds[2] = {{child_fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
    if (poll(fds, 2, timeout_ms) <= 0)
        return ChildWait::timed_out;
    return fds[0].revents ? ChildWait::ended : ChildWait::cancelled;
}

std::vector<std::string> split_words(std::string_view text)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t')
            ++i;
        if (i > start)
            words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

std::optional<DownloadRequest> parse_download_parameter(std::string_view parameter)
{
    std::vector<std::string> words = split_words(parameter);
    if (words.empty() || upper(words[0].substr(0, 3)) != "/F=")
        return std::nullopt;
    DownloadRequest request;
    std::string_view path = std::string_view(words[0]).substr(3);
    request.is_list = !path.empty() && path[0] == '@';
    if (request.is_list)
        path.remove_prefix(1);
    if (path.empty())
        return std::nullopt;
    for (size_t i = 1; i < words.size(); ++i) {
        if (words[i].size() < 2 || words[i][0] != '/')
            return std::nullopt;
    }
    request.path = std::string(path);
    return request;
}

std::optional<RunRequest> parse_run_parameter(std::string_view parameter)
{
    std::vector<std::string> words = split_words(parameter);
    if (words.size() < 3 || upper(words[0]) != "*C" || upper(words[1]) != "/C")
        return std::nullopt;
    RunRequest request;
    request.name = upper(words[2]);
    request.args.assign(words.begin() + 3, words.end());
    return request;
}

std::vector<std::string> parse_path_list(std::string_view text)
{
    std::vector<std::string> paths;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (!line.empty())
            paths.emplace_back(line);
    }
    return paths;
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

std::string download_folder(const MenuServices& s)
{
    const Options& o = *s.options;
    if (!o.download_dir.empty())
        return o.download_dir;
    if (!s.home_dir.empty()) {
        std::string downloads = s.home_dir + "/Downloads";
        if (is_directory(downloads))
            return downloads;
    }
    return o.start_dir.empty() ? std::string(".") : o.start_dir;
}

int16_t menu_download(const MenuServices& s, std::string_view parameter)
{
    std::optional<DownloadRequest> request = parse_download_parameter(parameter);
    if (!request) {
        s.say("Download failed: the request \"" + printable(parameter) + "\" is not understood.");
        return 1;
    }
    std::vector<std::string> dos_paths{request->path};
    if (request->is_list) {
        std::optional<std::string> text = read_dos_file(s, request->path);
        if (!text) {
            s.say("Download failed: the list " + printable(request->path) + " cannot be read.");
            return 1;
        }
        dos_paths = parse_path_list(*text);
    }
    Resolved r = resolve_paths(s, dos_paths);
    std::string missing = count_of(r.missing, "listed file") + " could not be found";
    if (r.files.empty()) {
        s.say(r.missing ? "Nothing to send: " + missing + "." : "Nothing to send.");
        return r.missing ? 1 : 0;
    }
    if (r.missing)
        s.say(missing + (r.missing == 1 ? " and is" : " and are") + " left out.");
    const Options& o = *s.options;
    if (o.door_mode() || !o.download_command.empty())
        return send_with_command(s, r.files);
    return copy_to_download_folder(s, r.files);
}

int16_t menu_run_program(const MenuServices& s, std::string_view parameter)
{
    std::optional<RunRequest> request = parse_run_parameter(parameter);
    if (!request) {
        s.say("Cannot run \"" + printable(parameter) + "\": not a program request.");
        return 1;
    }
    std::string name = printable(request->name);
    auto program = s.options->programs.find(request->name);
    if (program != s.options->programs.end()) {
        std::vector<std::string> words = split_words(program->second);
        if (words.empty()) {
            s.say("Cannot run " + name + ": its command is empty.");
            return 1;
        }
        words.insert(words.end(), request->args.begin(), request->args.end());
        return run_handed_over(s, words, name, ChildPlace{s.work_dir, {}});
    }
    if (request->name == "COMP.BAT") {
        if (request->args.size() < 2) {
            s.say("COMP.BAT needs the archive and the list file.");
            return 1;
        }
        return pack_archive(s, request->args.front(), request->args.back());
    }
    s.say("Cannot run " + name + ": no such program is set up here.");
    return 1;
}

int16_t menu_function(const MenuServices& s, int16_t function, const char* parameter)
{
    open_cancel_pipe();
    cancel_requested.store(false);
    std::string_view text = parameter ? parameter : "";
    if (function == 32)
        return menu_download(s, text);
    if (function == 7)
        return menu_run_program(s, text);
    s.say("Menu function " + std::to_string(function) + " is not available.");
    return 1;
}
