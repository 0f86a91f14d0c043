// The host's menu functions bound to the real collaborators: the DOS view of
// the drives and the caller's session. The work itself is in downloads/.
#include "platform/door/menu_binding.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>

#include "platform.h"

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
    d.web_url = o.web_url;
    d.web_spool = o.web_spool;
    d.web_expiry_seconds = o.web_expiry_seconds;
    d.send_way = o.download_by == DownloadBy::link     ? SendWay::link
                 : o.download_by == DownloadBy::zmodem ? SendWay::zmodem
                                                       : SendWay::ask;
    if (const DownloadLog* log = session_log()) {
        d.node = log->node();
        d.session_id = log->session_id();
        d.alias = log->alias();
    }
    return d;
}

// A question on row 25: the key among keys (upper case) the caller
// pressed, or 0 for ESC or the end of the session; other keys are passed
// over.
char ask_on_status_row(const std::string& prompt, const std::string& keys)
{
    constexpr int16_t ESC = 27;
    session_say(prompt);
    while (int16_t key = session_wait_key()) {
        if (key == ESC)
            return '\0';
        char upper = static_cast<char>(std::toupper(key & 0xFF));
        if (key < 0x100 && upper != '\0' && keys.find(upper) != std::string::npos)
            return upper;
    }
    return '\0';
}

// The link screen drawn over the browser's, which it draws again once the
// menu function returns; the URL is a hyperlink where the terminal takes
// one.
void show_link_screen(const LinkScreen& screen)
{
    LinkPicture picture = link_picture(screen);
    HostSetColor(0x07);
    HostPutString("\f");
    for (const ScreenText& t : picture.texts) {
        HostGotoXY(static_cast<int16_t>(t.col), static_cast<int16_t>(t.row));
        HostSetColor(t.color);
        for (char c : t.text)
            HostPutChar(static_cast<uint8_t>(c));
    }
    HostGotoXY(1, 24);
    session_flush();
    for (size_t i = 0; i < picture.url_pieces.size(); ++i)
        session_hyperlink(1, picture.url_row + static_cast<int>(i), screen.url, picture.url_pieces[i]);
    session_wait_key();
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
    services.withheld = [](const std::string& dos_path) { return dosfs_withheld(dos_path.c_str()); };
    services.relative_path = [](const std::string& dos_path) {
        return dosfs_relative_path(dos_path.c_str());
    };
    services.open_real = dosfs_open_real;
    services.say = say_and_pause;
    services.show = session_say;
    services.hand_over = session_hand_over;
    services.wait_child = session_wait_child;
    services.take_back = session_take_back;
    services.watch_line = session_watch_line;
    services.cancel_key = session_cancel_key;
    services.session_over = session_over;
    services.ask = ask_on_status_row;
    services.show_link = show_link_screen;
    services.log_file = session_log_file;
    services.allowance = session_allowance();
    return menu_function(services, function, parameter);
}
