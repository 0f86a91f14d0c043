// The caller's unseen and withheld folders, checked by identity and path.
#include "platform/files/caller_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/unique_fd.h"

namespace {

struct AccessFolder {
    dev_t dev;
    ino_t ino;
    std::string path;  // canonical, no trailing '/'
};

std::vector<AccessFolder> unseen_folders;
std::vector<AccessFolder> withheld_folders;

bool at_or_beneath(std::string_view path, const std::string& folder)
{
    if (folder == "/")
        return true;
    return path.substr(0, folder.size()) == folder &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

bool any_holds(const std::vector<AccessFolder>& folders, std::string_view path)
{
    for (const AccessFolder& f : folders) {
        if (at_or_beneath(path, f.path))
            return true;
    }
    return false;
}

bool take(const std::vector<std::string>& dirs, std::vector<AccessFolder>& out, std::string& error)
{
    for (const std::string& dir : dirs) {
        UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        std::string path = fd.valid() ? descriptor_path(fd.get()) : std::string();
        if (!fd.valid() || fstat(fd.get(), &st) != 0 || path.empty()) {
            error = dir + ": " + std::strerror(errno) + " (expected a folder)";
            return false;
        }
        out.push_back({st.st_dev, st.st_ino, path});
    }
    return true;
}

}  // namespace

bool caller_access_set(const std::vector<std::string>& unseen, const std::vector<std::string>& withheld,
                       std::string& error)
{
    unseen_folders.clear();
    withheld_folders.clear();
    std::vector<AccessFolder> u;
    std::vector<AccessFolder> w;
    if (!take(unseen, u, error) || !take(withheld, w, error))
        return false;
    auto by_path = [](const AccessFolder& a, const AccessFolder& b) { return a.path < b.path; };
    std::sort(u.begin(), u.end(), by_path);
    unseen_folders = std::move(u);
    withheld_folders = std::move(w);
    return true;
}

bool caller_access_hides() { return !unseen_folders.empty(); }

bool caller_access_limits() { return !unseen_folders.empty() || !withheld_folders.empty(); }

bool caller_unseen_folder(const struct stat& st)
{
    for (const AccessFolder& f : unseen_folders) {
        if (f.dev == st.st_dev && f.ino == st.st_ino)
            return true;
    }
    return false;
}

bool caller_unseen_path(std::string_view path) { return any_holds(unseen_folders, path); }

bool caller_withheld_path(std::string_view path)
{
    return path.empty() || any_holds(unseen_folders, path) || any_holds(withheld_folders, path);
}

std::string descriptor_path(int fd)
{
    char buf[PATH_MAX];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), buf, sizeof buf);
    if (n <= 0 || size_t(n) >= sizeof buf || buf[0] != '/')
        return {};
    return std::string(buf, size_t(n));
}

std::string caller_access_tag()
{
    if (unseen_folders.empty())
        return {};
    // FNV-1a over the folders' paths: stable from run to run, so a kept
    // build is found again by the next caller of the same level.
    uint64_t hash = 14695981039346656037ull;
    for (const AccessFolder& f : unseen_folders) {
        for (char c : f.path + '\0') {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}
