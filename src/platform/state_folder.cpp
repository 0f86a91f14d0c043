// The state folder: a file per key, changed under the key's flock by write,
// fsync and rename.
#include "platform/state_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/unique_fd.h"

namespace {

std::string failure(const std::string& dir, const std::string& what)
{
    return "--state " + dir + ": " + what + ": " + std::strerror(errno);
}

// The folder's parent as written, for the message when it is missing.
std::string parent_of(const std::string& dir)
{
    std::string_view d = dir;
    while (d.size() > 1 && d.back() == '/')
        d.remove_suffix(1);
    size_t slash = d.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    return slash == 0 ? "/" : std::string(d.substr(0, slash));
}

// The folder, opened for the *at calls; made when missing.
bool open_folder(const std::string& dir, bool make, UniqueFd& folder, std::string& error)
{
    folder.reset(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid() && errno == ENOENT && make) {
        if (mkdir(dir.c_str(), 0770) != 0 && errno != EEXIST) {
            error = errno == ENOENT
                        ? "--state " + dir + ": its parent folder " + parent_of(dir) + " does not exist"
                        : failure(dir, "cannot create it");
            return false;
        }
        folder.reset(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!folder.valid()) {
        error = errno == ENOTDIR ? "--state " + dir + ": expected a folder" : failure(dir, "cannot open it");
        return false;
    }
    return true;
}

// The whole of an open file, up to STATE_CONTENT_MAX bytes.
bool read_whole(int fd, std::string& content)
{
    content.clear();
    char block[4096];
    for (;;) {
        ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        content.append(block, static_cast<size_t>(n));
        if (content.size() > STATE_CONTENT_MAX) {
            errno = EFBIG;
            return false;
        }
    }
}

bool write_whole(int fd, std::string_view content)
{
    while (!content.empty()) {
        ssize_t n = write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        content.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The key's content through the open folder; a file not there yet is "".
bool read_key(int folder, const std::string& name, std::string& content)
{
    UniqueFd file(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid()) {
        content.clear();
        return errno == ENOENT;
    }
    return read_whole(file.get(), content);
}

// The folder is shared by every node, which may run as different users of
// one group (BBS users, the socket's sessions): what is made in it may be
// read and written by the group whatever the umask. A file of another
// user keeps its mode; fchmod then fails, which is no reason to stop.
void shared_mode(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 0660) != 0660)
        fchmod(fd, (st.st_mode & 07777) | 0660);
}

bool bad_key(const std::string& key, std::string& error)
{
    error = "expected a key of 1 to " + std::to_string(STATE_KEY_MAX) + " bytes, not one of " +
            std::to_string(key.size());
    return false;
}

}  // namespace

std::string state_file_name(const std::string& key)
{
    if (key.empty() || key.size() > STATE_KEY_MAX)
        return {};
    static constexpr char HEX[] = "0123456789abcdef";
    std::string name;
    for (char c : key) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            byte == '-') {
            name += c;
        } else {
            name += '_';
            name += HEX[byte >> 4];
            name += HEX[byte & 15];
        }
    }
    return name;
}

bool state_read(const std::string& dir, const std::string& key, std::string& content, std::string& error)
{
    std::string base = state_file_name(key);
    if (base.empty())
        return bad_key(key, error);
    std::string name = base + ".state";
    content.clear();
    UniqueFd folder(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder not made yet keeps nothing, which is no error.
    if (!folder.valid() && errno == ENOENT)
        return true;
    if (!folder.valid() && !open_folder(dir, false, folder, error))
        return false;
    if (!read_key(folder.get(), name, content)) {
        error = failure(dir, "cannot read " + name);
        return false;
    }
    return true;
}

bool state_update(const std::string& dir, const std::string& key,
                  const std::function<std::string(const std::string& old)>& change, std::string& error)
{
    std::string base = state_file_name(key);
    if (base.empty())
        return bad_key(key, error);
    std::string name = base + ".state";
    UniqueFd folder;
    if (!open_folder(dir, true, folder, error))
        return false;

    std::string lock_name = base + ".lock";
    UniqueFd lock(openat(folder.get(), lock_name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0660));
    if (!lock.valid()) {
        error = failure(dir, "cannot open " + lock_name);
        return false;
    }
    shared_mode(lock.get());
    int locked;
    while ((locked = flock(lock.get(), LOCK_EX)) != 0 && errno == EINTR) {}
    if (locked != 0) {
        error = failure(dir, "cannot lock " + lock_name);
        return false;
    }

    std::string old;
    if (!read_key(folder.get(), name, old)) {
        error = failure(dir, "cannot read " + name);
        return false;
    }
    std::string content = change(old);
    if (content.size() > STATE_CONTENT_MAX) {
        errno = EFBIG;
        error = failure(dir, "cannot write " + name);
        return false;
    }

    // BASE.new belongs to whoever holds the lock; one left by a node that
    // died halfway is written over.
    std::string new_name = base + ".new";
    UniqueFd out(
        openat(folder.get(), new_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0660));
    bool written = out.valid() && write_whole(out.get(), content) && fsync(out.get()) == 0;
    if (written)
        shared_mode(out.get());
    if (!written || close(out.release()) != 0) {
        error = failure(dir, "cannot write " + new_name);
        unlinkat(folder.get(), new_name.c_str(), 0);
        return false;
    }
    if (renameat(folder.get(), new_name.c_str(), folder.get(), name.c_str()) != 0) {
        error = failure(dir, "cannot rename " + new_name + " to " + name);
        unlinkat(folder.get(), new_name.c_str(), 0);
        return false;
    }
    // The rename lasts through a crash only once the folder is on disk.
    if (fsync(folder.get()) != 0) {
        error = failure(dir, "cannot sync the folder");
        return false;
    }
    return true;
}

std::string state_value(const std::string& content, const std::string& name)
{
    std::string_view rest = content;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == ' ')
            return std::string(line.substr(name.size() + 1));
    }
    return {};
}

std::string state_with_value(const std::string& content, const std::string& name, const std::string& value)
{
    std::string result;
    bool set = false;
    std::string_view rest = content;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        bool named =
            line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == ' ';
        if (named && set)
            continue;
        if (named) {
            set = true;
            if (value.empty())
                continue;
            result += name + " " + value + "\n";
        } else if (!line.empty()) {
            result.append(line);
            result += '\n';
        }
    }
    if (!set && !value.empty())
        result += name + " " + value + "\n";
    return result;
}
