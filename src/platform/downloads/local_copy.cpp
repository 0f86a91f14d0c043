// Local copies, each read through the DOS view; a partial copy is removed.
#include "platform/downloads/local_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/downloads/child_process.h"
#include "platform/downloads/outcomes.h"
#include "platform/printable.h"
#include "platform/unique_fd.h"

namespace {

// How many "name (N).ext" alternatives a local copy tries.
constexpr int MAX_COPY_SUFFIX = 9999;

bool is_directory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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

enum class CopyStatus { copied, unreadable, shrank, unwritable };

// Copies one file into dir under its real name, as far as it was checked
// (checked bytes); a partial copy is removed. On unwritable, error holds
// errno.
CopyStatus copy_one(const MenuServices& s, const ResolvedFile& f, uint64_t checked, const std::string& dir,
                    int& error)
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
    bool shrank = false;
    for (uint64_t left = checked; left > 0;) {
        size_t n = std::fread(block, 1, size_t(std::min<uint64_t>(left, sizeof block)), in.get());
        left -= n;
        if (n == 0) {
            read_failed = std::ferror(in.get()) != 0;
            shrank = !read_failed;
            break;
        }
        if (work_cancelled() || !write_all(out.get(), block, n)) {
            error = work_cancelled() ? ECANCELED : errno;
            write_failed = true;
            break;
        }
    }
    if (!read_failed && !write_failed && !shrank) {
        if (close(out.release()) == 0)
            return CopyStatus::copied;
        error = errno;
        write_failed = true;
    }
    unlink(created.c_str());
    return write_failed ? CopyStatus::unwritable : shrank ? CopyStatus::shrank : CopyStatus::unreadable;
}

}  // namespace

std::string download_folder(const MenuServices& s)
{
    const DownloadSettings& o = *s.settings;
    if (!o.download_dir.empty())
        return o.download_dir;
    if (!s.home_dir.empty()) {
        std::string downloads = s.home_dir + "/Downloads";
        if (is_directory(downloads))
            return downloads;
    }
    return o.start_dir.empty() ? std::string(".") : o.start_dir;
}

int16_t copy_to_download_folder(const MenuServices& s, const std::vector<ResolvedFile>& files,
                                std::vector<Outgoing>& out)
{
    std::string dir = download_folder(s);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        s.say("Cannot copy: the download folder " + printable(dir) + " is not a folder.");
        settle_all(out, 0, FileResult::failed, "the download folder " + dir + " is not a folder", false);
        return 1;
    }
    size_t copied = 0;
    size_t unreadable = 0;
    int error = 0;
    bool stopped = false;
    for (size_t i = 0; i < files.size(); ++i) {
        CopyStatus c = copy_one(s, files[i], out[i].bytes, dir, error);
        if (c == CopyStatus::copied) {
            ++copied;
            out[i].result = FileResult::sent;
            out[i].reason.clear();
            out[i].started = true;
        }
        if (c == CopyStatus::unreadable || c == CopyStatus::shrank) {
            ++unreadable;
            out[i].reason = c == CopyStatus::shrank ? "it shrank after it was checked" : "could not be read";
        }
        if (c == CopyStatus::unwritable) {
            stopped = true;
            FileResult result = error == ECANCELED ? FileResult::cancelled : FileResult::failed;
            settle_all(out, i, result, "cannot write to " + dir + ": " + reason(error), false);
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
