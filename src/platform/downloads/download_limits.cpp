// The session's download allowance and the words about it.
#include "platform/downloads/download_limits.h"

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

std::string size_text(uint64_t bytes)
{
    static const char* const UNITS[] = {"KB", "MB", "GB", "TB"};
    if (bytes < 1024)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    double value = double(bytes) / 1024;
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(UNITS)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    // One decimal below 10 (1.5 MB), none above (120 MB); 9.96 rounds to 10.
    if (value < 9.95)
        std::snprintf(text, sizeof text, "%.1f %s", value, UNITS[unit]);
    else
        std::snprintf(text, sizeof text, "%.0f %s", value, UNITS[unit]);
    std::string out = text;
    if (out.size() > 5 && out.compare(out.size() - 5, 2, ".0") == 0)
        out.erase(out.size() - 5, 2);  // "2.0 GB" reads "2 GB"
    return out;
}

std::string over_limit_message(const DownloadAllowance& a, uint64_t bytes)
{
    return "Download refused: " + size_text(bytes) + " is more than the " + size_text(allowance_left(a)) +
           " left for this call.";
}

std::string over_limit_reason(const DownloadAllowance& a)
{
    return "over the download limit, " + size_text(allowance_left(a)) + " left";
}
