// The host's settings, from the command line and an optional INI file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/wire/encoder.h"

enum class ConnectionMode { local, stdio, telnet };

// How a door's downloads leave: the caller chooses, or only one way.
enum class DownloadBy { ask, zmodem, link };

struct Options {
    std::vector<std::pair<char, std::string>> drives;  // letter, folder, in order
    std::string work_dir;                              // empty: a private temporary folder
    std::string state_dir = "/var/lib/varok";          // what lasts between calls, for every node
    bool charset_given = false;
    // The terminal's character set; none: ask the terminal (auto), and take
    // the fallback when it does not say.
    std::optional<Charset> charset;
    Charset charset_fallback = Charset::cp437;  // door modes; the locale's locally
    bool stdio = false;
    bool telnet = false;
    std::string door32_file;
    std::string dropfile;
    std::string download_command;                 // empty: the mode's default
    std::string download_dir;                     // empty: ~/Downloads, else the start folder
    std::map<std::string, std::string> programs;  // upper-case DOS name -> command
    int time_left_minutes = -1;                   // -1: unlimited
    bool time_left_given = false;                 // else the drop file's minutes
    int idle_minutes = 15;                        // minutes without a key that end the session; 0: never
    // Cursor, page and home/end keys as keypad digits: on unless --classic,
    // or as given.
    bool arrow_keys = true;
    bool arrow_keys_given = false;
    // Bytes the viewer's line index (VIEW.PTR) may take for one file; 0:
    // 256 MiB, or a quarter of the work folder's free space when less.
    int64_t view_index_limit = 0;
    // The literal behaviour everywhere the host adapts today's terminals and
    // files: CP437, no key translation, no alternate screen, files byte for
    // byte, 8.3 names on the wire. A charset or arrow-keys setting of its
    // own still counts.
    bool classic = false;
    bool plain_ansi = false;        // the terminal has no line or character insert, delete or erase
    std::string log_file;           // empty: standard error in door modes, when that is not the caller
    std::string summary_file;       // what the session sent, written at its end; empty: none
    int node = 0;                   // the node where no drop file gives one; 0: none
    std::vector<std::string> hide;  // globs of real names never shown or sent
    // Folders beneath a drive, with the least security level that may see
    // them (see_levels) or download from them (download_levels).
    std::vector<std::pair<int, std::string>> see_levels;
    std::vector<std::pair<int, std::string>> download_levels;
    // The 8.3 name of the virtual files list at each drive's root, upper
    // case; empty: none. --classic has none whatever is set.
    std::string files_list = "ALLFILES.TXT";
    // The list of files new since the caller's last call beside it (the
    // same rules), and the days a first call's list goes back.
    std::string new_files_list = "NEWFILES.TXT";
    int new_files_days = 30;
    bool browse_only = false;   // nothing is sent, copied or packed
    int64_t max_download = -1;  // bytes a session may take; -1: no limit
    // Bytes and files a caller may take in a day over all his calls, kept
    // in the state folder; -1: no limit.
    int64_t daily_max_download = -1;
    int64_t daily_max_files = -1;
    int64_t download_ratio = -1;  // files per file uploaded (DOOR.SYS's counts); -1: none
    // sz escapes every control character, for a BBS whose stdio relay
    // rewrites some of them (LF into CR LF) on the way to the caller.
    bool zmodem_escape = false;
    // After a transfer, how long the caller's line is read for a ZMODEM
    // receiver's frames: until this many seconds pass without one.
    int frame_quiet_seconds = 10;
    // Bytes of the work folder's file system a download's copies leave to
    // everyone else; -1: 10 % of the file system or 1 GiB, whichever is less.
    int64_t work_reserve = -1;
    // A transfer that makes no progress this long is stopped.
    int stall_timeout_seconds = 60;
    // The folder the door and the download server share: the door writes
    // tickets there, the server reads them.
    std::string web_spool = "/var/spool/varok";
    // The download server's public address ("https://bbs.example.org/files/");
    // empty: no links are offered.
    std::string web_url;
    int64_t web_expiry_seconds = 24 * 3600;  // how long a link works
    // ask once a web URL is set; else ZMODEM alone.
    DownloadBy download_by = DownloadBy::ask;
    bool download_by_given = false;
    std::string config_file;
    // Where the settings file gave the settings that are checked only when
    // they are used ("work", "log", "state", "drive D"): "FILE line N".
    std::map<std::string, std::string> from_file;
    std::string start_dir;  // the folder Varok was started in

    // Door modes send downloads by ZMODEM; local mode copies them.
    bool door_mode() const { return stdio || telnet || !door32_file.empty() || !dropfile.empty(); }
};

enum class ParseResult { run, exit_ok, exit_usage };

// Fills options from argv (and the file that --config names). Prints --help
// or --version to standard output, and a bad option or value with the reason
// to standard error.
ParseResult parse_options(int argc, char** argv, Options& options);

// A setting of the settings file's [varok-web] section, which only the
// download server reads; false with error set when it does not know it.
using WebSettingHandler =
    std::function<bool(const std::string& name, const std::string& value, std::string& error)>;

// Reads the settings file at path into options alone, as --config does
// (its drives in options.drives), handing each setting of [varok-web] to
// web. False after a message on standard error that begins "program: ".
bool read_settings_file(const std::string& path, Options& options, const WebSettingHandler& web,
                        const char* program);

// "FILE line N: " when the settings file gave setting ("work", "log",
// "drive D"), else "": the start of a message about its value.
std::string setting_origin(const Options& options, const std::string& setting);
