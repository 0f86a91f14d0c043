// The room a download leaves on the work folder's file system.
#include "platform/downloads/work_space.h"

#include <sys/statvfs.h>

#include <algorithm>

#include "platform/downloads/listed_files.h"

uint64_t default_work_reserve(uint64_t fs_bytes)
{
    constexpr uint64_t MOST = uint64_t(1) << 30;
    return std::min(fs_bytes / 10, MOST);
}

std::optional<std::string> work_space_short(const std::string& dir, int64_t reserve, uint64_t bytes)
{
    struct statvfs fs;
    if (statvfs(dir.c_str(), &fs) != 0)
        return std::nullopt;
    const uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    const uint64_t free = uint64_t(fs.f_bavail) * unit;
    const uint64_t kept =
        reserve >= 0 ? uint64_t(reserve) : default_work_reserve(uint64_t(fs.f_blocks) * unit);
    const uint64_t room = free > kept ? free - kept : 0;
    if (bytes <= room)
        return std::nullopt;
    return "the server is short of space (" + size_text(bytes) + " needed, " + size_text(room) + " free)";
}
