// The session's download allowance and the words about it.
#include "platform/downloads/download_limits.h"

#include "platform/downloads/listed_files.h"

#include <cstdio>

uint64_t allowance_charge(const DownloadAllowance& a, const struct stat& st)
{
    const DownloadAllowance::Archive& z = a.archive;
    if (z.size >= 0 && st.st_dev == z.dev && st.st_ino == z.ino && st.st_size == z.size &&
        st.st_mtim.tv_sec == z.mtime.tv_sec && st.st_mtim.tv_nsec == z.mtime.tv_nsec)
        return z.members;
    return st.st_size > 0 ? uint64_t(st.st_size) : 0;
}

uint64_t allowance_left(const DownloadAllowance& a)
{
    if (a.limit < 0)
        return UINT64_MAX;
    return a.taken >= uint64_t(a.limit) ? 0 : uint64_t(a.limit) - a.taken;
}

bool allowance_fits(const DownloadAllowance& a, uint64_t bytes) { return bytes <= allowance_left(a); }

void allowance_note_archive(DownloadAllowance& a, const std::string& path, uint64_t members)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        a.archive = {};
        return;
    }
    a.archive = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, members};
}

std::string over_limit_message(const DownloadAllowance& a, uint64_t bytes)
{
    return "Download refused: " + size_text(bytes, Rounding::up) + " is more than the " +
           size_text(allowance_left(a), Rounding::down) + " left for this call.";
}

std::string over_limit_reason(const DownloadAllowance& a)
{
    return "over the download limit, " + size_text(allowance_left(a), Rounding::down) + " left";
}
