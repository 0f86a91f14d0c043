// The session's download allowance, the caller's daily one, and the words
// about them.
#include "platform/downloads/download_limits.h"

#include <time.h>

#include <algorithm>
#include <charconv>

#include "platform/downloads/listed_files.h"
#include "platform/state_folder.h"

namespace {

// A count kept in the state folder; 0 when missing or not a number.
uint64_t count_value(const std::string& content, const std::string& name)
{
    std::string text = state_value(content, name);
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc() && end == text.data() + text.size() ? n : 0;
}

DailyTaken taken_on(const std::string& content, const std::string& day)
{
    if (state_value(content, "day") != day)
        return {};
    return {count_value(content, "day-bytes"), count_value(content, "day-files")};
}

uint64_t left_of(int64_t limit, uint64_t taken)
{
    return taken >= uint64_t(limit) ? 0 : uint64_t(limit) - taken;
}

std::string files_text(uint64_t n) { return n == 1 ? "1 file" : std::to_string(n) + " files"; }

}  // namespace

std::string caller_state_key(const std::string& alias)
{
    // "caller " and "anonymous" cannot be each other: no alias makes the
    // second.
    return alias.empty() ? "anonymous" : "caller " + alias;
}

std::string local_day()
{
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char text[32];
    return strftime(text, sizeof text, "%Y-%m-%d", &local) > 0 ? text : "";
}

bool daily_taken(const DailyLimit& d, const std::string& day, DailyTaken& taken, std::string& error)
{
    std::string content;
    if (!state_read(d.state_dir, d.key, content, error))
        return false;
    taken = taken_on(content, day);
    return true;
}

bool daily_add(const DailyLimit& d, const std::string& day, const DailyTaken& more, std::string& error)
{
    return state_update(
        d.state_dir, d.key,
        [&](const std::string& old) {
            DailyTaken now = taken_on(old, day);
            std::string content = state_with_value(old, "day", day);
            content = state_with_value(content, "day-bytes", std::to_string(now.bytes + more.bytes));
            return state_with_value(content, "day-files", std::to_string(now.files + more.files));
        },
        error);
}

uint64_t allowance_charge(const DownloadAllowance& a, const struct stat& st)
{
    const DownloadAllowance::Archive& z = a.archive;
    if (z.size >= 0 && st.st_dev == z.dev && st.st_ino == z.ino && st.st_size == z.size &&
        st.st_mtim.tv_sec == z.mtime.tv_sec && st.st_mtim.tv_nsec == z.mtime.tv_nsec)
        return z.members;
    return st.st_size > 0 ? uint64_t(st.st_size) : 0;
}

uint64_t allowance_files(const DownloadAllowance& a, const struct stat& st)
{
    const DownloadAllowance::Archive& z = a.archive;
    if (z.size >= 0 && st.st_dev == z.dev && st.st_ino == z.ino && st.st_size == z.size &&
        st.st_mtim.tv_sec == z.mtime.tv_sec && st.st_mtim.tv_nsec == z.mtime.tv_nsec)
        return z.member_files;
    return 1;
}

uint64_t allowance_left(const DownloadAllowance& a)
{
    if (a.limit < 0)
        return UINT64_MAX;
    return left_of(a.limit, a.taken);
}

bool allowance_fits(const DownloadAllowance& a, uint64_t bytes) { return bytes <= allowance_left(a); }

void allowance_note_archive(DownloadAllowance& a, const std::string& path, uint64_t members,
                            uint64_t member_files)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        a.archive = {};
        return;
    }
    a.archive = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, members, member_files};
}

bool allowance_check(const DownloadAllowance& a, uint64_t bytes, uint64_t files, std::string& message,
                     std::string& reason)
{
    if (!allowance_fits(a, bytes)) {
        std::string left = size_text(allowance_left(a), Rounding::down);
        message = "Download refused: " + size_text(bytes, Rounding::up) + " is more than the " + left +
                  " left for this call.";
        reason = "over the download limit, " + left + " left";
        return false;
    }
    if (a.ratio.applies()) {
        const uint64_t allowed = uint64_t(a.ratio.per_upload) * uint64_t(a.ratio.uploads);
        const uint64_t left = left_of(int64_t(std::min<uint64_t>(allowed, INT64_MAX)),
                                      uint64_t(a.ratio.downloads) + a.files_taken);
        if (files > left) {
            message = "Download refused: " + files_text(files) + " is more than the " + files_text(left) +
                      " your uploads allow.";
            reason = "over the upload ratio, " + files_text(left) + " left";
            return false;
        }
    }
    if (!a.daily.active())
        return true;
    DailyTaken taken;
    std::string error;
    if (!daily_taken(a.daily, local_day(), taken, error)) {
        message = "Download refused: today's downloads cannot be counted. Please tell the sysop.";
        reason = "the daily limit cannot be read: " + error;
        return false;
    }
    if (a.daily.bytes >= 0 && bytes > left_of(a.daily.bytes, taken.bytes)) {
        std::string left = size_text(left_of(a.daily.bytes, taken.bytes), Rounding::down);
        message = "Download refused: " + size_text(bytes, Rounding::up) + " is more than the " + left +
                  " left today.";
        reason = "over the daily download limit, " + left + " left today";
        return false;
    }
    if (a.daily.files >= 0 && files > left_of(a.daily.files, taken.files)) {
        std::string left = files_text(left_of(a.daily.files, taken.files));
        message = "Download refused: " + files_text(files) + " is more than the " + left + " left today.";
        reason = "over the daily file limit, " + left + " left today";
        return false;
    }
    return true;
}

bool allowance_take(DownloadAllowance& a, uint64_t bytes, uint64_t files, std::string& error)
{
    a.taken += bytes;
    a.files_taken += files;
    if (!a.daily.active() || (bytes == 0 && files == 0))
        return true;
    return daily_add(a.daily, local_day(), {bytes, files}, error);
}

std::string daily_left_text(const DownloadAllowance& a, const DailyTaken& pending)
{
    DailyTaken taken;
    std::string error;
    if (!a.daily.active() || !daily_taken(a.daily, local_day(), taken, error))
        return {};
    taken.bytes += pending.bytes;
    taken.files += pending.files;
    std::string text;
    if (a.daily.bytes >= 0)
        text = size_text(left_of(a.daily.bytes, taken.bytes), Rounding::down);
    if (a.daily.files >= 0)
        text += (text.empty() ? "" : " and ") + files_text(left_of(a.daily.files, taken.files));
    return text + " left today";
}
