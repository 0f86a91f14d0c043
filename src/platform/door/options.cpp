// The command line and the INI file that --config names.
//
// Both sources go through one function, apply_setting, keyed by the long
// option's name, so a setting means the same wherever it is given. The file
// is read first and the command line then overrides it: a scalar given on the
// command line wins, a program name given on both takes the command line's
// command, drives named on the command line replace the file's drives, and
// names to hide and folders kept from callers by level add to the file's
// (hiding is never undone by a second source).
// Folders are checked later, when the drives are mapped.
#include "platform/door/options.h"

#include <getopt.h>
#include <ini.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace {

// The download server's own section of the settings file.
constexpr std::string_view WEB_SECTION = "varok-web";

constexpr const char* USAGE =
    "usage: varok [OPTIONS] [DIR...]\n"
    "Browse folders as drives C:, D:, ... on an 80 x 25 ANSI terminal.\n"
    "\n"
    "  DIR...                 folders for drives C:, D:, ... (default: C: is .)\n"
    "  --drive L=DIR          map drive letter L (C to Z) to DIR; repeatable\n"
    "  --work DIR             work directory (TAGLIST.TXT, TAGLIST.ZIP, VIEW.PTR);\n"
    "                         default: a private temporary folder, removed at exit\n"
    "  --state DIR            what lasts between calls, shared by every node (the\n"
    "                         callers' daily downloads); default /var/lib/varok\n"
    "  --charset auto|cp437|utf8\n"
    "                         the terminal's character set; auto (the default)\n"
    "                         asks the terminal, and takes CP437 as a door and the\n"
    "                         locale's locally when it does not answer\n"
    "  --stdio                run as a door on standard input and output\n"
    "  --telnet               the connection speaks telnet\n"
    "  --door32 FILE          read the caller's session from DOOR32.SYS\n"
    "  --dropfile FILE        read the caller's session from DOOR.SYS\n"
    "  --download-command CMD send downloads with CMD FILES...\n"
    "  --download-dir DIR     local mode: copy downloads into DIR\n"
    "  --program NAME=CMD     run CMD for the program NAME; repeatable\n"
    "  --time-left MIN        minutes the caller has left (-1: no limit); overrides\n"
    "                         the drop file's\n"
    "  --idle MIN             end the session after MIN minutes without a key, with\n"
    "                         a warning a minute before (default 15; 0: never)\n"
    "  --arrow-keys           cursor, page and home/end keys arrive as keypad digits\n"
    "                         (the default; off with --classic)\n"
    "  --classic              the literal behaviour: CP437, no key translation, no\n"
    "                         alternate screen, files byte for byte, no files\n"
    "                         list, 8.3 names on the wire, no packing progress;\n"
    "                         it keeps the bound on the viewer's line index\n"
    "                         (VIEW.PTR)\n"
    "  --plain-ansi           the terminal knows only ANSI.SYS's sequences, without\n"
    "                         line or character insert, delete or erase\n"
    "  --log FILE             append one line per session and per file offered\n"
    "                         (door modes without it: standard error, unless that is\n"
    "                         the caller's connection)\n"
    "  --summary FILE         at the end, write the files sent (how, bytes, path)\n"
    "                         and their total to FILE, for the BBS's scripts\n"
    "  --node N               the node number for the log and the work folder where\n"
    "                         no drop file gives one (socat, inetd, systemd)\n"
    "  --hide GLOB            never show or send files and folders whose real name\n"
    "                         matches GLOB (case-insensitive); repeatable\n"
    "  --see-level N:DIR      callers below security level N do not see the folder\n"
    "                         DIR (beneath a drive) or anything in it; repeatable\n"
    "  --download-level N:DIR callers below security level N may browse DIR but\n"
    "                         not download from it; repeatable\n"
    "  --files-list NAME|none the files list at each drive's root: every file with\n"
    "                         its real name and description (default ALLFILES.TXT;\n"
    "                         none with --classic)\n"
    "  --new-files-list NAME|none\n"
    "                         the list of files new since the caller's last call\n"
    "                         at each drive's root (default NEWFILES.TXT; none\n"
    "                         with --classic)\n"
    "  --new-files-days N     a first call's new files are those of the last N days\n"
    "                         (default 30)\n"
    "  --browse-only          browse and view only: D and Z send nothing\n"
    "  --max-download SIZE    bytes a caller may download per session (50K, 50M, 2G)\n"
    "  --daily-max-download SIZE\n"
    "                         bytes a caller may download per day, over all his\n"
    "                         calls and nodes (kept in the state folder)\n"
    "  --daily-max-files N    files a caller may download per day (the archive\n"
    "                         counts as its members)\n"
    "  --download-ratio N     files a caller may download for each he uploaded,\n"
    "                         as DOOR.SYS counts them\n"
    "  --zmodem-escape        sz escapes every control character (for BBS packages\n"
    "                         whose stdio doors rewrite line feeds or other bytes)\n"
    "  --frame-quiet SECONDS  after a transfer, what the caller's side sends is read\n"
    "                         for ZMODEM frames, which never act as keys, until\n"
    "                         SECONDS pass without one (default 10)\n"
    "  --work-reserve SIZE    room a download's copies leave free on the work\n"
    "                         folder's file system (default: 10 % of it or 1G,\n"
    "                         whichever is less)\n"
    "  --stall-timeout SECONDS\n"
    "                         a transfer that makes no progress this long is\n"
    "                         stopped and its copies freed (default 60)\n"
    "  --web-url URL          offer downloads by link too, served by varok-web at\n"
    "                         URL, its public base (https://bbs.example.org/files/)\n"
    "  --web-spool DIR        the folder shared with varok-web (default\n"
    "                         /var/spool/varok)\n"
    "  --web-expiry DURATION  how long a link works: 90m, 24h, 7d (default 24h)\n"
    "  --download-by ask|zmodem|link\n"
    "                         the caller chooses ZMODEM or a link after D or Z, or\n"
    "                         only one way (default ask with --web-url, else zmodem)\n"
    "  --view-index-limit SIZE\n"
    "                         the most the viewer's line index (VIEW.PTR) may take\n"
    "                         for one file; default: 256M, or a quarter of the work\n"
    "                         folder's free space\n"
    "  --config FILE          the same settings from an INI file (name = value)\n"
    "  -h, --help             show this help\n"
    "  --version              show the version\n"
    "\n"
    "exit status: 0 after the caller leaves; 2 for bad options or a bad drop file.\n";

enum OptionId {
    OPT_DRIVE = 256,
    OPT_WORK,
    OPT_STATE,
    OPT_CHARSET,
    OPT_STDIO,
    OPT_TELNET,
    OPT_DOOR32,
    OPT_DROPFILE,
    OPT_DOWNLOAD_COMMAND,
    OPT_DOWNLOAD_DIR,
    OPT_PROGRAM,
    OPT_TIME_LEFT,
    OPT_IDLE,
    OPT_ARROW_KEYS,
    OPT_VIEW_INDEX_LIMIT,
    OPT_CLASSIC,
    OPT_PLAIN_ANSI,
    OPT_LOG,
    OPT_SUMMARY,
    OPT_NODE,
    OPT_HIDE,
    OPT_SEE_LEVEL,
    OPT_DOWNLOAD_LEVEL,
    OPT_BROWSE_ONLY,
    OPT_FILES_LIST,
    OPT_NEW_FILES_LIST,
    OPT_NEW_FILES_DAYS,
    OPT_MAX_DOWNLOAD,
    OPT_DAILY_MAX_DOWNLOAD,
    OPT_DAILY_MAX_FILES,
    OPT_DOWNLOAD_RATIO,
    OPT_ZMODEM_ESCAPE,
    OPT_FRAME_QUIET,
    OPT_WORK_RESERVE,
    OPT_STALL_TIMEOUT,
    OPT_WEB_SPOOL,
    OPT_WEB_URL,
    OPT_WEB_EXPIRY,
    OPT_DOWNLOAD_BY,
    OPT_CONFIG,
    OPT_VERSION,
};

const option LONG_OPTIONS[] = {
    {"drive", required_argument, nullptr, OPT_DRIVE},
    {"work", required_argument, nullptr, OPT_WORK},
    {"state", required_argument, nullptr, OPT_STATE},
    {"charset", required_argument, nullptr, OPT_CHARSET},
    {"stdio", no_argument, nullptr, OPT_STDIO},
    {"telnet", no_argument, nullptr, OPT_TELNET},
    {"door32", required_argument, nullptr, OPT_DOOR32},
    {"dropfile", required_argument, nullptr, OPT_DROPFILE},
    {"download-command", required_argument, nullptr, OPT_DOWNLOAD_COMMAND},
    {"download-dir", required_argument, nullptr, OPT_DOWNLOAD_DIR},
    {"program", required_argument, nullptr, OPT_PROGRAM},
    {"time-left", required_argument, nullptr, OPT_TIME_LEFT},
    {"idle", required_argument, nullptr, OPT_IDLE},
    {"arrow-keys", no_argument, nullptr, OPT_ARROW_KEYS},
    {"view-index-limit", required_argument, nullptr, OPT_VIEW_INDEX_LIMIT},
    {"classic", no_argument, nullptr, OPT_CLASSIC},
    {"plain-ansi", no_argument, nullptr, OPT_PLAIN_ANSI},
    {"log", required_argument, nullptr, OPT_LOG},
    {"summary", required_argument, nullptr, OPT_SUMMARY},
    {"node", required_argument, nullptr, OPT_NODE},
    {"hide", required_argument, nullptr, OPT_HIDE},
    {"see-level", required_argument, nullptr, OPT_SEE_LEVEL},
    {"download-level", required_argument, nullptr, OPT_DOWNLOAD_LEVEL},
    {"browse-only", no_argument, nullptr, OPT_BROWSE_ONLY},
    {"files-list", required_argument, nullptr, OPT_FILES_LIST},
    {"new-files-list", required_argument, nullptr, OPT_NEW_FILES_LIST},
    {"new-files-days", required_argument, nullptr, OPT_NEW_FILES_DAYS},
    {"max-download", required_argument, nullptr, OPT_MAX_DOWNLOAD},
    {"daily-max-download", required_argument, nullptr, OPT_DAILY_MAX_DOWNLOAD},
    {"daily-max-files", required_argument, nullptr, OPT_DAILY_MAX_FILES},
    {"download-ratio", required_argument, nullptr, OPT_DOWNLOAD_RATIO},
    {"zmodem-escape", no_argument, nullptr, OPT_ZMODEM_ESCAPE},
    {"frame-quiet", required_argument, nullptr, OPT_FRAME_QUIET},
    {"work-reserve", required_argument, nullptr, OPT_WORK_RESERVE},
    {"stall-timeout", required_argument, nullptr, OPT_STALL_TIMEOUT},
    {"web-spool", required_argument, nullptr, OPT_WEB_SPOOL},
    {"web-url", required_argument, nullptr, OPT_WEB_URL},
    {"web-expiry", required_argument, nullptr, OPT_WEB_EXPIRY},
    {"download-by", required_argument, nullptr, OPT_DOWNLOAD_BY},
    {"config", required_argument, nullptr, OPT_CONFIG},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OPT_VERSION},
    {nullptr, 0, nullptr, 0},
};

const char* option_name(int id)
{
    for (const option* o = LONG_OPTIONS; o->name; ++o)
        if (o->val == id)
            return o->name;
    return "?";
}

// Drives as given, before positional folders receive their letters.
struct DriveList {
    std::vector<std::pair<char, std::string>> named;  // --drive L=DIR
    std::vector<std::string> positional;              // DIR...
    bool empty() const { return named.empty() && positional.empty(); }
};

// What one source (the file or the command line) has said so far.
struct Source {
    Options& options;
    DriveList drives;
    std::string error;  // the first problem, for the message
    // The settings file as it is read: the line being parsed, and the first
    // section heading that is not [varok] (or [varok-web], the download
    // server's), which inih would pass over in silence when no setting
    // follows it.
    FILE* file = nullptr;
    int line = 0;
    int unknown_section_line = 0;
    std::string unknown_section;
    // The download server's own settings; null: the door, which passes
    // them over.
    const WebSettingHandler* web = nullptr;
};

// The settings that are switched on or off, each with its place in Options.
struct Flag {
    std::string_view name;
    bool Options::*field;
};
constexpr Flag FLAGS[] = {
    {"stdio", &Options::stdio},
    {"telnet", &Options::telnet},
    {"arrow-keys", &Options::arrow_keys},
    {"classic", &Options::classic},
    {"plain-ansi", &Options::plain_ansi},
    {"browse-only", &Options::browse_only},
    {"zmodem-escape", &Options::zmodem_escape},
};

// The flag of that name, or null when the setting is not a flag.
const Flag* find_flag(std::string_view name)
{
    for (const Flag& f : FLAGS) {
        if (f.name == name)
            return &f;
    }
    return nullptr;
}

bool is_flag(std::string_view name) { return find_flag(name) != nullptr; }

// A flag's value in the INI file: yes/no and their usual spellings.
bool parse_bool(const std::string& value, bool& result)
{
    std::string v;
    for (char c : value)
        v += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (v == "1" || v == "yes" || v == "true" || v == "on")
        result = true;
    else if (v == "0" || v == "no" || v == "false" || v == "off")
        result = false;
    else
        return false;
    return true;
}

std::string trimmed(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t");
    size_t last = text.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Splits NAME=VALUE at the first '=', trimming blanks around both halves
// ("drive = D = /srv" in a file reads as well as --drive D=/srv).
bool split_pair(const std::string& text, std::string& name, std::string& value)
{
    auto eq = text.find('=');
    if (eq == std::string::npos)
        return false;
    name = trimmed(text.substr(0, eq));
    value = trimmed(text.substr(eq + 1));
    return !name.empty() && !value.empty();
}

bool parse_drive(Source& s, const std::string& text)
{
    std::string name;
    std::string dir;
    if (!split_pair(text, name, dir) || name.size() != 1) {
        s.error = "expected L=DIR with a drive letter C to Z, not '" + text + "'";
        return false;
    }
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    if (letter < 'C' || letter > 'Z') {
        s.error = letter == 'A' || letter == 'B'
                      ? std::string("drives A: and B: cannot be mapped; use C to Z")
                      : "expected a drive letter C to Z, not '" + name + "'";
        return false;
    }
    for (const auto& d : s.drives.named) {
        if (d.first == letter) {
            s.error = std::string("drive ") + letter + ": is given twice";
            return false;
        }
    }
    s.drives.named.emplace_back(letter, dir);
    return true;
}

bool parse_program(Source& s, const std::string& text)
{
    std::string name;
    std::string command;
    if (!split_pair(text, name, command)) {
        s.error = "expected NAME=CMD, not '" + text + "'";
        return false;
    }
    for (char& c : name) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            s.error = "expected a program name without spaces, not '" + name + "'";
            return false;
        }
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    s.options.programs[name] = command;
    return true;
}

bool parse_minutes(Source& s, const std::string& value)
{
    int minutes = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), minutes);
    if (ec != std::errc() || end != value.data() + value.size() ||
        (minutes != -1 && (minutes < 1 || minutes > 1000000))) {
        s.error = "expected a whole number of minutes from 1 to 1000000, or -1 for no limit, "
                  "not '" +
                  value + "'";
        return false;
    }
    s.options.time_left_minutes = minutes;
    s.options.time_left_given = true;
    return true;
}

// A whole number from least to most, the text being nothing else; false
// with expected (then "not 'VALUE'") as the reason.
bool parse_whole(Source& s, const std::string& value, int64_t least, int64_t most,
                 const std::string& expected, int64_t& number)
{
    int64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size() || n < least || n > most) {
        s.error = "expected " + expected + ", not '" + value + "'";
        return false;
    }
    number = n;
    return true;
}

bool parse_idle(Source& s, const std::string& value)
{
    int64_t minutes = 0;
    if (!parse_whole(s, value, 0, 1440, "a whole number of minutes from 0 (never) to 1440", minutes))
        return false;
    s.options.idle_minutes = static_cast<int>(minutes);
    return true;
}

bool parse_node(Source& s, const std::string& value)
{
    int64_t node = 0;
    if (!parse_whole(s, value, 1, 65535, "a node number from 1 to 65535", node))
        return false;
    s.options.node = static_cast<int>(node);
    return true;
}

// A whole number of seconds from least to most.
bool parse_seconds(Source& s, const std::string& value, int least, int most, int& seconds)
{
    int number = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (ec != std::errc() || end != value.data() + value.size() || number < least || number > most) {
        s.error = "expected a whole number of seconds from " + std::to_string(least) + " to " +
                  std::to_string(most) + ", not '" + value + "'";
        return false;
    }
    seconds = number;
    return true;
}

bool parse_charset(Source& s, const std::string& value)
{
    std::string v;
    for (char c : value)
        v += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (v == "auto")
        s.options.charset.reset();
    else if (v == "cp437")
        s.options.charset = Charset::cp437;
    else if (v == "utf8" || v == "utf-8")
        s.options.charset = Charset::utf8;
    else {
        s.error = "expected auto, cp437 or utf8, not '" + value + "'";
        return false;
    }
    s.options.charset_given = true;
    return true;
}

// The smallest bound of the viewer's line index: one record.
constexpr int64_t INDEX_RECORD_BYTES = 8;

// A size in bytes: a plain number, or one with K, M or G (powers of 1024),
// from least up to a petabyte.
bool parse_size(Source& s, const std::string& value, int64_t least, int64_t& size)
{
    constexpr int64_t MOST = int64_t{1} << 50;
    int64_t number = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    std::string_view suffix(end, static_cast<size_t>(value.data() + value.size() - end));
    int shift = suffix.empty() ? 0 : -1;
    if (suffix.size() == 1) {
        switch (std::tolower(static_cast<unsigned char>(suffix[0]))) {
        case 'k': shift = 10; break;
        case 'm': shift = 20; break;
        case 'g': shift = 30; break;
        }
    }
    if (ec != std::errc() || end == value.data() || number < 0 || shift < 0 || number > (MOST >> shift) ||
        (number << shift) < least) {
        s.error = "expected a size in bytes such as 500000, 50K, 50M or 2G" +
                  (least > 0 ? ", at least " + std::to_string(least) : std::string()) + ", not '" + value +
                  "'";
        return false;
    }
    size = number << shift;
    return true;
}

// A duration: a whole number with s, m, h or d, from a minute to 30 days.
bool parse_duration(Source& s, const std::string& value, int64_t& seconds)
{
    int64_t number = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    std::string_view unit(end, static_cast<size_t>(value.data() + value.size() - end));
    int64_t scale = unit == "s" ? 1 : unit == "m" ? 60 : unit == "h" ? 3600 : unit == "d" ? 86400 : 0;
    constexpr int64_t LEAST = 60, MOST = 30 * 86400;
    if (ec != std::errc() || end == value.data() || scale == 0 || number < 1 || number > MOST / scale ||
        number * scale < LEAST) {
        s.error = "expected a duration from 1m to 30d such as 90m, 24h or 7d, not '" + value + "'";
        return false;
    }
    seconds = number * scale;
    return true;
}

// The public base of the download server: an http or https URL, printable
// ASCII without spaces, since it is shown to the caller and put in a QR
// code; a '/' is added at its end when it has none.
bool parse_web_url(Source& s, const std::string& value)
{
    bool scheme = value.rfind("https://", 0) == 0 || value.rfind("http://", 0) == 0;
    bool plain = std::all_of(value.begin(), value.end(), [](char c) { return c > 0x20 && c < 0x7F; });
    size_t host = value.find("://") + 3;
    if (!scheme || !plain || value.size() <= host || value[host] == '/' || value.size() > 200 ||
        value.find_first_of("\"<>`{}|\\^#?") != std::string::npos) {
        s.error = "expected an http or https URL such as https://bbs.example.org/files/, not '" + value + "'";
        return false;
    }
    s.options.web_url = value.back() == '/' ? value : value + "/";
    return true;
}

bool parse_download_by(Source& s, const std::string& value)
{
    if (value == "ask")
        s.options.download_by = DownloadBy::ask;
    else if (value == "zmodem")
        s.options.download_by = DownloadBy::zmodem;
    else if (value == "link")
        s.options.download_by = DownloadBy::link;
    else {
        s.error = "expected ask, zmodem or link, not '" + value + "'";
        return false;
    }
    s.options.download_by_given = true;
    return true;
}

// A name glob for --hide: matched against one name at a time, so it holds
// no '/'.
bool parse_hide(Source& s, const std::string& value)
{
    if (value.empty() || value.find('/') != std::string::npos) {
        s.error = "expected a pattern for one file or folder name (no '/'), not '" + value + "'";
        return false;
    }
    s.options.hide.push_back(value);
    return true;
}

// N:DIR for --see-level and --download-level: a security level and a
// folder, which is checked once the drives are mapped.
bool parse_level(Source& s, const std::string& value, std::vector<std::pair<int, std::string>>& levels)
{
    size_t colon = value.find(':');
    int level = -1;
    const char* end = value.data() + (colon == std::string::npos ? 0 : colon);
    auto [at, ec] = std::from_chars(value.data(), end, level);
    if (colon == std::string::npos || ec != std::errc() || at != end || level < 0 || level > 65535 ||
        colon + 1 == value.size()) {
        s.error = "expected LEVEL:DIR with a level from 0 to 65535, not '" + value + "'";
        return false;
    }
    levels.emplace_back(level, value.substr(colon + 1));
    return true;
}

// A list's name: a DOS 8.3 name, kept upper case, or none (empty).
bool parse_list_name(Source& s, const std::string& value, std::string& field)
{
    std::string name;
    for (char c : value)
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == "NONE") {
        field.clear();
        return true;
    }
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    auto dos_char = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
    };
    bool fits =
        !base.empty() && base.size() <= 8 && ext.size() <= 3 && (dot == std::string::npos || !ext.empty()) &&
        std::all_of(base.begin(), base.end(), dos_char) && std::all_of(ext.begin(), ext.end(), dos_char);
    if (!fits) {
        s.error = "expected a DOS 8.3 name such as ALLFILES.TXT, or none, not '" + value + "'";
        return false;
    }
    field = name;
    return true;
}

// Days a first call's list of new files goes back.
bool parse_new_files_days(Source& s, const std::string& value)
{
    int days = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), days);
    if (ec != std::errc() || end != value.data() + value.size() || days < 1 || days > 3650) {
        s.error = "expected a whole number of days from 1 to 3650, not '" + value + "'";
        return false;
    }
    s.options.new_files_days = days;
    return true;
}

// A setting that takes any text but the empty one.
bool set_text(Source& s, std::string& field, const std::string& value, const char* what)
{
    if (value.empty()) {
        s.error = std::string("expected ") + what + ", not an empty value";
        return false;
    }
    field = value;
    return true;
}

// Applies one setting by its long option's name; false with s.error set when
// the name or the value is not one Varok knows.
bool apply_setting(Source& s, std::string_view name, const std::string& value)
{
    Options& o = s.options;
    if (name == "drive")
        return parse_drive(s, value);
    if (name == "work")
        return set_text(s, o.work_dir, value, "a folder");
    if (name == "state")
        return set_text(s, o.state_dir, value, "a folder");
    if (name == "charset")
        return parse_charset(s, value);
    if (name == "door32")
        return set_text(s, o.door32_file, value, "a file");
    if (name == "dropfile")
        return set_text(s, o.dropfile, value, "a file");
    if (name == "download-command")
        return set_text(s, o.download_command, value, "a command");
    if (name == "download-dir")
        return set_text(s, o.download_dir, value, "a folder");
    if (name == "program")
        return parse_program(s, value);
    if (name == "time-left")
        return parse_minutes(s, value);
    if (name == "idle")
        return parse_idle(s, value);
    if (name == "log")
        return set_text(s, o.log_file, value, "a file");
    if (name == "summary")
        return set_text(s, o.summary_file, value, "a file");
    if (name == "web-spool")
        return set_text(s, o.web_spool, value, "a folder");
    if (name == "web-url")
        return parse_web_url(s, value);
    if (name == "web-expiry")
        return parse_duration(s, value, o.web_expiry_seconds);
    if (name == "download-by")
        return parse_download_by(s, value);
    if (name == "node")
        return parse_node(s, value);
    if (name == "hide")
        return parse_hide(s, value);
    if (name == "see-level")
        return parse_level(s, value, o.see_levels);
    if (name == "download-level")
        return parse_level(s, value, o.download_levels);
    if (name == "max-download")
        return parse_size(s, value, 0, o.max_download);
    if (name == "daily-max-download")
        return parse_size(s, value, 0, o.daily_max_download);
    if (name == "download-ratio")
        return parse_whole(s, value, 0, 1000000, "a whole number of files from 0 to 1000000",
                           o.download_ratio);
    if (name == "daily-max-files")
        return parse_whole(s, value, 0, 1000000000, "a whole number of files from 0 to 1000000000",
                           o.daily_max_files);
    if (name == "files-list")
        return parse_list_name(s, value, o.files_list);
    if (name == "new-files-list")
        return parse_list_name(s, value, o.new_files_list);
    if (name == "new-files-days")
        return parse_new_files_days(s, value);
    if (name == "view-index-limit")
        return parse_size(s, value, INDEX_RECORD_BYTES, o.view_index_limit);
    if (name == "frame-quiet")
        return parse_seconds(s, value, 1, 3600, o.frame_quiet_seconds);
    if (name == "work-reserve")
        return parse_size(s, value, 0, o.work_reserve);
    if (name == "stall-timeout")
        return parse_seconds(s, value, 5, 86400, o.stall_timeout_seconds);
    if (const Flag* flag = find_flag(name)) {
        bool on = true;
        if (!value.empty() && !parse_bool(value, on)) {
            s.error = "expected yes or no, not '" + value + "'";
            return false;
        }
        o.*flag->field = on;
        if (name == "arrow-keys")
            o.arrow_keys_given = true;
        return true;
    }
    s.error = "unknown setting '" + std::string(name) + "'";
    return false;
}

// The settings whose values are checked only once the session starts: a
// problem then names the file and the line they came from.
void note_origin(Source& s, std::string_view name)
{
    std::string where = s.options.config_file + " line " + std::to_string(s.line);
    if (name == "work" || name == "log" || name == "state")
        s.options.from_file[std::string(name)] = where;
    else if (name == "drive" && !s.drives.named.empty())
        s.options.from_file["drive " + std::string(1, s.drives.named.back().first)] = where;
}

// inih's reader: fgets, counting lines and noting section headings.
char* read_config_line(char* text, int size, void* stream)
{
    auto& s = *static_cast<Source*>(stream);
    if (!std::fgets(text, size, s.file))
        return nullptr;
    ++s.line;
    std::string_view line = text;
    size_t first = line.find_first_not_of(" \t");
    if (first != std::string_view::npos && line[first] == '[' && s.unknown_section_line == 0) {
        size_t end = line.find(']', first);
        std::string_view name = line.substr(first + 1, end == std::string_view::npos ? 0 : end - first - 1);
        if (end != std::string_view::npos && name != "varok" && name != WEB_SECTION) {
            s.unknown_section_line = s.line;
            s.unknown_section = name;
        }
    }
    return text;
}

int ini_handler_fn(void* user, const char* section, const char* name, const char* value)
{
    auto& s = *static_cast<Source*>(user);
    std::string keep = s.error;
    bool ok = false;
    if (section == WEB_SECTION) {
        ok = !s.web || (*s.web)(name, value, s.error);
        if (!keep.empty())
            s.error = keep;
        return ok ? 1 : 0;
    }
    if (*section != '\0' && std::strcmp(section, "varok") != 0)
        s.error = std::string("unknown section [") + section + "]";
    else if (std::strcmp(name, "config") == 0)
        s.error = "a configuration file cannot name another";
    else if (is_flag(name) && *value == '\0')
        s.error = "expected yes or no after '" + std::string(name) + " ='";
    else if ((ok = apply_setting(s, name, value)))
        note_origin(s, name);
    // inih goes on after an error and reports the first one's line; keep the
    // first reason to go with it.
    if (!keep.empty())
        s.error = keep;
    return ok ? 1 : 0;
}

bool read_config(Options& options, DriveList& drives, const WebSettingHandler* web = nullptr,
                 const char* program = "varok")
{
    Source s{options, {}, {}, nullptr, 0, 0, {}, web};
    s.file = std::fopen(options.config_file.c_str(), "r");
    if (!s.file) {
        std::fprintf(stderr, "%s: --config %s: cannot open it: %s\n", program, options.config_file.c_str(),
                     std::strerror(errno));
        return false;
    }
    int line = ini_parse_stream(read_config_line, &s, ini_handler_fn, &s);
    std::fclose(s.file);
    if (s.unknown_section_line != 0 && (line == 0 || s.unknown_section_line < line)) {
        line = s.unknown_section_line;
        s.error = "unknown section [" + s.unknown_section + "]";
    }
    if (line != 0) {
        if (s.error.empty())
            s.error = "expected 'name = value' or a [varok] section heading";
        std::fprintf(stderr, "%s: %s line %d: %s\n", program, options.config_file.c_str(), line,
                     s.error.c_str());
        return false;
    }
    drives = std::move(s.drives);
    return true;
}

// Gives positional folders the letters from C up that --drive left free.
bool assign_drives(Options& options, const DriveList& drives, const char* program = "varok")
{
    options.drives = drives.named;
    char next = 'C';
    for (const auto& dir : drives.positional) {
        auto taken = [&](char l) {
            for (const auto& d : options.drives)
                if (d.first == l)
                    return true;
            return false;
        };
        while (next <= 'Z' && taken(next))
            ++next;
        if (next > 'Z') {
            std::fprintf(stderr, "%s: too many folders: drives run from C: to Z:\n", program);
            return false;
        }
        options.drives.emplace_back(next++, dir);
    }
    std::sort(options.drives.begin(), options.drives.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return true;
}

// True when the locale the user runs in encodes text as UTF-8. The process
// goes back to the C locale afterwards, so nothing else depends on it.
bool locale_is_utf8()
{
    if (!setlocale(LC_CTYPE, ""))
        return false;
    bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    setlocale(LC_CTYPE, "C");
    return utf8;
}

void make_absolute(const std::string& base, std::string& path)
{
    if (!path.empty() && path[0] != '/')
        path = base + "/" + path;
}

// Checks what only the whole set of settings can tell, and fills in defaults.
bool finish(Options& o)
{
    if (o.stdio && o.telnet) {
        std::fprintf(stderr, "varok: --stdio and --telnet: expected one of them, not both\n");
        return false;
    }
    if (!o.door32_file.empty() && !o.dropfile.empty()) {
        std::fprintf(stderr, "varok: --door32 and --dropfile: expected one drop file, not both\n");
        return false;
    }
    if (o.download_by == DownloadBy::link && o.download_by_given && o.web_url.empty()) {
        std::fprintf(stderr, "varok: --download-by link: expected --web-url too, where the links lead\n");
        return false;
    }
    if (!o.download_by_given && o.web_url.empty())
        o.download_by = DownloadBy::zmodem;
    // --classic's CP437 and its keys as typed, unless given on their own.
    if (o.classic && !o.charset_given)
        o.charset = Charset::cp437;
    if (!o.arrow_keys_given)
        o.arrow_keys = !o.classic;
    if (!o.charset)
        o.charset_fallback = !o.door_mode() && locale_is_utf8() ? Charset::utf8 : Charset::cp437;
    // The host changes into the work directory; paths read later must not
    // move with it.
    make_absolute(o.start_dir, o.work_dir);
    make_absolute(o.start_dir, o.state_dir);
    make_absolute(o.start_dir, o.download_dir);
    make_absolute(o.start_dir, o.door32_file);
    make_absolute(o.start_dir, o.dropfile);
    make_absolute(o.start_dir, o.log_file);
    make_absolute(o.start_dir, o.summary_file);
    for (auto* levels : {&o.see_levels, &o.download_levels}) {
        for (auto& level : *levels)
            make_absolute(o.start_dir, level.second);
    }
    make_absolute(o.start_dir, o.web_spool);
    return true;
}

}  // namespace

ParseResult parse_options(int argc, char** argv, Options& options)
{
    options = Options{};
    std::error_code ec;
    options.start_dir = std::filesystem::current_path(ec).string();
    if (ec) {
        std::fprintf(stderr, "varok: cannot tell the current folder: %s\n", ec.message().c_str());
        return ParseResult::exit_usage;
    }

    // First pass: only --config, --help and --version, so that the file is
    // read before the command line overrides it.
    opterr = 0;
    optind = 0;
    int id;
    while ((id = getopt_long(argc, argv, ":h", LONG_OPTIONS, nullptr)) != -1) {
        if (id == 'h') {
            std::fputs(USAGE, stdout);
            return ParseResult::exit_ok;
        }
        if (id == OPT_VERSION) {
            std::puts("varok 1.0");
            return ParseResult::exit_ok;
        }
        if (id == OPT_CONFIG)
            options.config_file = optarg;
    }
    DriveList file_drives;
    if (!options.config_file.empty() && !read_config(options, file_drives))
        return ParseResult::exit_usage;

    Source s{options, {}, {}, nullptr, 0, 0, {}, nullptr};
    optind = 0;
    while ((id = getopt_long(argc, argv, ":h", LONG_OPTIONS, nullptr)) != -1) {
        const char* arg = argv[optind - 1];
        if (id == '?') {
            if (optopt >= OPT_DRIVE)
                std::fprintf(stderr, "varok: --%s: expected no value\n", option_name(optopt));
            else if (optopt != 0)
                std::fprintf(stderr, "varok: unknown option -%c (see --help)\n", optopt);
            else
                std::fprintf(stderr, "varok: unknown option %s (see --help)\n", arg);
            return ParseResult::exit_usage;
        }
        if (id == ':') {
            std::fprintf(stderr, "varok: %s: expected a value after it\n", arg);
            return ParseResult::exit_usage;
        }
        if (id == OPT_CONFIG || id == OPT_VERSION || id == 'h')
            continue;
        const char* name = option_name(id);
        if (!apply_setting(s, name, optarg ? optarg : "")) {
            std::fprintf(stderr, "varok: --%s: %s\n", name, s.error.c_str());
            return ParseResult::exit_usage;
        }
        options.from_file.erase(name);
    }
    for (int i = optind; i < argc; ++i)
        s.drives.positional.emplace_back(argv[i]);

    if (!s.drives.empty())
        std::erase_if(options.from_file, [](const auto& o) { return o.first.rfind("drive ", 0) == 0; });
    if (!assign_drives(options, s.drives.empty() ? file_drives : s.drives) || !finish(options))
        return ParseResult::exit_usage;
    return ParseResult::run;
}

bool read_settings_file(const std::string& path, Options& options, const WebSettingHandler& web,
                        const char* program)
{
    options.config_file = path;
    DriveList drives;
    return read_config(options, drives, &web, program) && assign_drives(options, drives, program);
}

std::string setting_origin(const Options& o, const std::string& setting)
{
    auto where = o.from_file.find(setting);
    return where == o.from_file.end() ? std::string() : where->second + ": ";
}
