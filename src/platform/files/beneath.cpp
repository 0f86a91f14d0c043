// The walk beneath a root, and openat2 in front of it.
#include "platform/files/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace {

constexpr int MAX_LINKS = 40;         // as the kernel's own limit
constexpr int OPENAT2_ATTEMPTS = 64;  // EAGAIN means a rename raced the lookup

// How paths resolve: the kernel's openat2, or the walk (tests choose).
DosResolver resolver = DosResolver::kernel;

// Pushes the components of a link target onto the walk's stack, first on top.
void push_components(std::vector<std::string>& todo, std::string_view path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos)
            slash = path.size();
        if (slash > start)
            parts.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
}

// Reads the link name in dir; false with errno set when it cannot.
bool read_link(int dir, const std::string& name, std::string& target)
{
    target.resize(PATH_MAX);
    ssize_t n = readlinkat(dir, name.c_str(), target.data(), target.size());
    if (n < 0)
        return false;
    if (static_cast<size_t>(n) >= target.size()) {
        errno = ENAMETOOLONG;
        return false;
    }
    target.resize(static_cast<size_t>(n));
    return true;
}

// Opens rel beneath root one component at a time, as RESOLVE_BENEATH does:
// the kernel follows no link here (every open has O_NOFOLLOW); links are read
// and expanded in place, and an absolute target or a ".." above root fails.
int walk_beneath(int root, const std::string& rel, int flags)
{
    std::vector<std::string> todo;
    push_components(todo, rel);
    std::vector<UniqueFd> dirs;
    int links = 0;
    auto current = [&] { return dirs.empty() ? root : dirs.back().get(); };
    while (!todo.empty()) {
        std::string name = std::move(todo.back());
        todo.pop_back();
        if (name == ".")
            continue;
        if (name == "..") {
            if (dirs.empty()) {
                errno = EXDEV;
                return -1;
            }
            dirs.pop_back();
            continue;
        }
        struct stat st;
        if (fstatat(current(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return -1;
        if (S_ISLNK(st.st_mode)) {
            std::string target;
            if (++links > MAX_LINKS) {
                errno = ELOOP;
                return -1;
            }
            if (!read_link(current(), name, target))
                return -1;
            if (target.empty() || target[0] == '/') {
                errno = EXDEV;
                return -1;
            }
            push_components(todo, target);
            continue;
        }
        if (todo.empty())
            return openat(current(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
        UniqueFd next(openat(current(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid())
            return -1;
        dirs.push_back(std::move(next));
    }
    return openat(current(), ".", flags | O_CLOEXEC);
}

// openat2 beneath root; -1 with errno as the kernel left it.
int openat2_beneath(int root, const char* rel, int flags)
{
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0; attempt < OPENAT2_ATTEMPTS; ++attempt) {
        long fd = syscall(SYS_openat2, root, rel, &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN)
            return static_cast<int>(fd);
    }
    return -1;
}

}  // namespace

void dosfs_set_resolver(DosResolver chosen) { resolver = chosen; }

// Where the kernel lacks openat2 or a sandbox refuses it, the walk takes
// over for good; it also serves paths too long for one syscall.
int open_beneath(int root, const std::string& rel, int flags)
{
    if (resolver == DosResolver::kernel) {
        int fd = openat2_beneath(root, rel.empty() ? "." : rel.c_str(), flags);
        if (fd >= 0)
            return fd;
        if (errno == ENOSYS || errno == EPERM)
            resolver = DosResolver::walk;
        else if (errno != ENAMETOOLONG && errno != EAGAIN)
            return -1;
    }
    return walk_beneath(root, rel, flags);
}
