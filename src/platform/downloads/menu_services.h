// What the menu functions work with, passed in: the DOS view that turns a
// caller's DOS path into a file, and the session that shows messages, hands
// the connection to a child program, watches it while the child runs and
// tells when the session is over, and the session's download log and
// allowance. door/menu_binding.cpp binds the real ones; tests bind their own.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "platform/downloads/download_limits.h"
#include "platform/downloads/file_events.h"
#include "platform/downloads/link_screen.h"
#include "platform/wire/connection.h"

// A wait for the child or the cancel and nothing else, for services that
// have no session to watch.
ChildWait wait_for_child_only(int child_fd, int cancel_fd, int timeout_ms);

// How a door's download leaves: the caller chooses, or only one way.
enum class SendWay { ask, zmodem, link };

// The host's settings that the downloads read, filled in by the door.
struct DownloadSettings {
    bool door_mode = false;                       // sent by ZMODEM; else copied locally
    bool classic = false;                         // 8.3 names on the wire and in the ZIP
    bool browse_only = false;                     // nothing is sent, copied or packed
    bool zmodem_escape = false;                   // sz escapes every control character
    int64_t work_reserve = -1;                    // bytes copies leave free; -1: the default rule
    int stall_timeout_ms = 60000;                 // sz with no progress this long is stopped
    std::string download_command;                 // empty: the mode's default
    std::string download_dir;                     // empty: ~/Downloads, else the start folder
    std::string start_dir;                        // the folder Varok was started in
    std::map<std::string, std::string> programs;  // upper-case DOS name -> command
    // Downloads by link, in door modes: the download server's public base
    // (empty: no links), the spool it reads, how long a link works, and
    // whether the caller chooses.
    std::string web_url;
    std::string web_spool;
    int64_t web_expiry_seconds = 24 * 3600;
    SendWay send_way = SendWay::zmodem;
    // Who asks, for the ticket: the node, the log's session, the alias.
    int node = 0;
    std::string session_id;
    std::string alias;

    // Links are offered: a URL is set, in door modes, without --classic.
    bool links() const { return door_mode && !classic && !web_url.empty(); }
};

struct MenuServices {
    const DownloadSettings* settings = nullptr;
    std::string work_dir;  // real folder of drive A:; children run there or beneath it
    std::string home_dir;  // where ~/Downloads is looked for
    // The real path of the regular file a DOS path names, or "". Only for
    // telling whether it is there and the name a local copy takes; what is
    // read goes through open_file.
    std::function<std::string(const std::string& dos_path)> real_path;
    // True when the file a DOS path names may not be sent to this caller (a
    // folder withheld from his security level).
    std::function<bool(const std::string& dos_path)> withheld = [](const std::string&) { return false; };
    // The file a DOS path names, opened "rb" beneath its drive, or null.
    std::function<FILE*(const std::string& dos_path)> open_file;
    // The path of that file beneath its drive in its real names ("docs/Read
    // me.txt"), or "": the names it goes by when it leaves.
    std::function<std::string(const std::string& dos_path)> relative_path = [](const std::string&) {
        return std::string();
    };
    // The file at rel (real names) beneath drive letter's folder, opened as
    // the download server opens it (dosfs_open_real), or -1.
    std::function<int(char letter, const std::string& rel)> open_real = [](char, const std::string&) {
        return -1;
    };
    // A line for the caller, left up long enough to be read.
    std::function<void(const std::string& text)> say;
    // A line for the caller that stays only until the next one: progress,
    // or what to do while a transfer runs. Returns at once.
    std::function<void(const std::string& text)> show = [](const std::string&) {};
    std::function<ChildIo()> hand_over;
    // While a child runs (see session_wait_child).
    std::function<ChildWait(int child_fd, int cancel_fd, int timeout_ms)> wait_child = wait_for_child_only;
    std::function<void()> take_back;
    // After a download command: what the caller's side still sends is
    // read for a ZMODEM receiver's frames, which never become keys (see
    // session_watch_line).
    std::function<void()> watch_line = [] {};
    // True when the caller has pressed ESC or Ctrl-X since the last call (other
    // keys meanwhile are dropped): the packer's work stops.
    std::function<bool()> cancel_key = [] { return false; };
    // Asks on row 25 and waits for one of keys (upper case) or ESC: the key,
    // upper case, or 0 for ESC or the end of the session.
    std::function<char(const std::string& prompt, const std::string& keys)> ask =
        [](const std::string&, const std::string&) { return '\0'; };
    // Shows the link screen and waits for a key.
    std::function<void(const LinkScreen& screen)> show_link = [](const LinkScreen&) {};
    // True once the session is over: long work stops, and nothing more is told.
    std::function<bool()> session_over = [] { return false; };
    // Notes a file offered to the caller in the download log.
    std::function<void(const FileEvent& event)> log_file = [](const FileEvent&) {};
    // What the caller may still take; null: no limit is kept.
    DownloadAllowance* allowance = nullptr;
};
