// The work folder, made or named, locked, and removed when it was ours.
#include "platform/door/work_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

WorkDir::~WorkDir()
{
    if (temporary_) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}

bool WorkDir::open(const std::string& wanted, int node, std::string& error)
{
    if (wanted.empty())
        return make_temporary(node, error);
    path_ = wanted;
    if (mkdir(path_.c_str(), 0700) != 0 && errno != EEXIST) {
        // Only the last folder is made: a missing parent is the sysop's to make.
        std::filesystem::path parent = std::filesystem::path(path_).parent_path();
        if (errno == ENOENT && path_.back() != '/')
            error = "--work " + path_ + ": its parent folder " + parent.string() + " does not exist";
        else
            error = "--work " + path_ + ": cannot create it: " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (stat(path_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "--work " + path_ + ": expected a folder";
        return false;
    }
    return lock(error);
}

// A file system that cannot lock is not a reason to refuse the caller.
bool WorkDir::lock(std::string& error)
{
    lock_.reset(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock_.valid() && flock(lock_.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        error = "--work " + path_ + ": another session is using it; give each node a work folder of its own";
        return false;
    }
    return true;
}

bool WorkDir::make_temporary(int node, std::string& error)
{
    std::error_code ec;
    std::string base = std::filesystem::temp_directory_path(ec).string();
    if (ec)
        base = "/tmp";
    std::string name = base + "/varok-" + (node > 0 ? "node" + std::to_string(node) + "-" : "") + "XXXXXX";
    if (!mkdtemp(name.data())) {
        error = "cannot create a work folder in " + base + ": " + std::strerror(errno);
        return false;
    }
    path_ = name;
    temporary_ = true;
    return true;
}
