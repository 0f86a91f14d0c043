// The host's menu functions bound to the real collaborators: the DOS view of
// the drives and the caller's session. The work itself is in downloads/.
#include "platform/door/menu_binding.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "platform/door/session.h"
#include "platform/downloads/menu_functions.h"
#include "platform/files/dosfs.h"

namespace {

// The user's home folder: $HOME, else the password database's entry.
std::string home_folder()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return home;
    const passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

// Shows a host message and leaves it up long enough to be read: the browser
// clears the screen as soon as the menu function returns, and a second
// message takes the same row. The end of the session cuts the pause short.
void say_and_pause(const std::string& text)
{
    constexpr std::chrono::seconds READING_TIME{2};
    session_say(text);
    session_pause(READING_TIME);
}

// What the downloads read of the host's options.
DownloadSettings download_settings(const Options& o)
{
    DownloadSettings d;
    d.door_mode = o.door_mode();
    d.classic = o.classic;
    d.browse_only = o.browse_only;
    d.zmodem_escape = o.zmodem_escape;
    d.work_reserve = o.work_reserve;
    d.stall_timeout_ms = o.stall_timeout_seconds * 1000;
    d.download_command = o.download_command;
    d.download_dir = o.download_dir;
    d.start_dir = o.start_dir;
    d.programs = o.programs;
    return d;
}

}  // namespace

int16_t host_menu_function(int16_t function, const char* parameter)
{
    session_flush();
    DownloadSettings settings = download_settings(session_options());
    MenuServices services;
    services.settings = &settings;
    services.work_dir.assign(1, '.');  // the process runs in the work directory
    services.home_dir = home_folder();
    services.real_path = [](const std::string& dos_path) { return dosfs_real_path(dos_path.c_str()); };
    services.open_file = [](const std::string& dos_path) { return dosfs_open(dos_path.c_str(), "rb"); };
    services.relative_path = [](const std::string& dos_path) {
        return dosfs_relative_path(dos_path.c_str());
    };
    services.say = say_and_pause;
    services.show = session_say;
    services.hand_over = session_hand_over;
    services.wait_child = session_wait_child;
    services.take_back = session_take_back;
    services.watch_line = session_watch_line;
    services.cancel_key = session_cancel_key;
    services.session_over = session_over;
    services.log_file = session_log_file;
    services.allowance = session_allowance();
    return menu_function(services, function, parameter);
}
