// The caller's last call, from DOOR.SYS or the state folder's pointer.
#include "platform/door/new_files_since.h"

#include <sys/stat.h>

#include <charconv>

#include "platform/downloads/download_limits.h"
#include "platform/state_folder.h"

namespace {

constexpr const char* LAST_CALL = "last-call";
constexpr int64_t NS_PER_SECOND = 1000000000;

std::string local_text(time_t at)
{
    struct tm parts {};
    char text[32] = "";
    if (!localtime_r(&at, &parts) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts) == 0)
        return "?";
    return text;
}

// The pointer kept for the caller, -1 when there is none to be had.
int64_t kept_last_call(const Options& options, const DropFile* drop)
{
    std::string content, error;
    if (!state_read(options.state_dir, new_files_key(drop), content, error))
        return -1;
    std::string value = state_value(content, LAST_CALL);
    int64_t at = -1;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), at);
    return ec == std::errc() && end == value.data() + value.size() && at >= 0 ? at : -1;
}

}  // namespace

std::string new_files_key(const DropFile* drop)
{
    return caller_state_key(drop ? drop->alias : std::string());
}

NewFilesSince new_files_since(const Options& options, const DropFile* drop, time_t call_start)
{
    int64_t at = drop && drop->last_call >= 0 ? drop->last_call : kept_last_call(options, drop);
    if (at < 0 || at > call_start)
        at = call_start - static_cast<int64_t>(options.new_files_days) * 86400;
    return {at * NS_PER_SECOND, local_text(static_cast<time_t>(at))};
}

bool note_last_call(const Options& options, const DropFile* drop, time_t call_start, std::string& error)
{
    // The package and its units make the state folder; without one (a
    // door run by hand) no call is noted and every call counts its days.
    struct stat st;
    if (stat(options.state_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = options.state_dir + ": no such folder";
        return false;
    }
    return state_update(
        options.state_dir, new_files_key(drop),
        [&](const std::string& old) { return state_with_value(old, LAST_CALL, std::to_string(call_start)); },
        error);
}
