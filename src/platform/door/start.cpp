// Start-up: the command line, the drop file, the drives, the work folder and
// the caller's connection, each checked before the browser draws anything.
// A problem is told on standard error with exit status 2, and also where
// the sysop looks: the download log when --log names one that opens, else
// the system log; a door's caller reads a short line that asks him to tell
// the sysop, kept up until a key or STARTUP_LINE_TIME. What is set up here
// is put back by its owner's destructor on every way out.
#include "platform/door/start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/door/download_log.h"
#include "platform/door/dropfile.h"
#include "platform/door/new_files_since.h"
#include "platform/door/options.h"
#include "platform/door/session.h"
#include "platform/door/time_left.h"
#include "platform/door/work_folder.h"
#include "platform/downloads/child_process.h"
#include "platform/files/caller_access.h"
#include "platform/files/dosfs.h"
#include "platform/files/files_list.h"
#include "platform/wire/connection.h"
#include "platform/wire/stop_signals.h"
#include "platform/wire/telnet_connection.h"
#include "platform/wire/terminal_door.h"

namespace {

// What a door's caller reads when Varok cannot start, and how long it stays
// up without a key.
constexpr const char* STARTUP_LINE = "This door is not set up right. Please tell the sysop.";
constexpr std::chrono::seconds STARTUP_LINE_TIME{10};

// Drive mappings and the current directory, put back at the end.
struct DrivesMapped {
    std::string start_dir;
    ~DrivesMapped()
    {
        dosfs_unmap_all();
        // Leaving the work folder lets it be removed; should the start folder
        // be gone meanwhile, nothing is opened by relative path after this.
        if (!start_dir.empty() && chdir(start_dir.c_str()) != 0) {}
    }
};

// A message about a setting's value, naming where it came from: "--work
// /x: ..." as it is, or "FILE line N: work = /x: ..." when the settings
// file gave it.
std::string from_setting(const Options& o, const std::string& name, const std::string& error)
{
    std::string origin = setting_origin(o, name);
    std::string flag = "--" + name + " ";
    if (origin.empty() || error.rfind(flag, 0) != 0)
        return error;
    return origin + name + " = " + error.substr(flag.size());
}

bool map_drives(Options& options, std::string& error)
{
    if (options.drives.empty())
        options.drives.emplace_back('C', ".");
    dosfs_set_hidden(options.hide);
    dosfs_keep_listings(true);
    for (const auto& [letter, dir] : options.drives) {
        if (!dosfs_map_drive(letter, dir, error)) {
            error = setting_origin(options, "drive " + std::string(1, letter)) + error;
            return false;
        }
    }
    return true;
}

// The drop file's fields, when one is named; false with the reason it
// cannot be used.
bool read_drop_file(const Options& o, std::optional<DropFile>& drop, std::string& error)
{
    if (o.door32_file.empty() && o.dropfile.empty())
        return true;
    DropFile d;
    bool ok =
        o.door32_file.empty() ? read_door_sys(o.dropfile, d, error) : read_door32(o.door32_file, d, error);
    if (ok)
        drop = d;
    return ok;
}

// The caller's access by level: every folder named must lie beneath a
// drive, whoever calls, so a mistake shows with the first caller; those
// whose level is above the caller's are set for the DOS view. A caller
// without a level (no drop file, or none in it) is below every level.
bool set_caller_access(const Options& o, int level, std::string& error)
{
    std::vector<std::string> unseen;
    std::vector<std::string> withheld;
    const struct {
        const std::vector<std::pair<int, std::string>>& rules;
        const char* name;
        std::vector<std::string>& above;
    } kinds[] = {{o.see_levels, "see-level", unseen}, {o.download_levels, "download-level", withheld}};
    for (const auto& kind : kinds) {
        for (const auto& [least, dir] : kind.rules) {
            if (!dosfs_beneath_drive(dir)) {
                error = std::string("--") + kind.name + " " + std::to_string(least) + ":" + dir +
                        ": expected a folder beneath a drive's folder";
                return false;
            }
            if (level < least)
                kind.above.push_back(dir);
        }
    }
    return dosfs_set_access(unseen, withheld, error);
}

// The descriptor the drop file names for the connection, or -1 for
// standard input and output: --stdio means them whatever the file says (a
// BBS that relays a door's standard I/O may leave the caller's socket open
// in the door too, and both would read it).
int door_handle(const Options& o, const std::optional<DropFile>& drop)
{
    return drop && !o.stdio ? drop->handle : -1;
}

// The caller's connection. Telnet only when --telnet says so; Varok opens
// the negotiation only when it owns the raw socket (no drop file: inetd,
// systemd, socat), since a BBS that wrote a drop file has negotiated with
// the caller already and the options it agreed stay as they are. A BBS's
// pseudo-terminal stays raw while a download runs; without telnet the host
// relays a download's bytes itself, to count the caller's Ctrl-X.
std::unique_ptr<Connection> open_connection(const Options& o, const std::optional<DropFile>& drop,
                                            std::string& error)
{
    if (!o.door_mode())
        return open_local_connection(!o.classic, error);
    auto descriptors = open_door_descriptors(door_handle(o, drop));
    if (!o.telnet)
        return std::make_unique<TerminalDoorConnection>(std::move(descriptors));
    return std::make_unique<TelnetConnection>(std::move(descriptors), !drop.has_value());
}

// Whether descriptor fd is the same file as any of others.
bool same_as_any(int fd, std::initializer_list<int> others)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    for (int other : others) {
        struct stat o;
        if (other >= 0 && fstat(other, &o) == 0 && o.st_dev == st.st_dev && o.st_ino == st.st_ino)
            return true;
    }
    return false;
}

// The caller's node: the drop file's, else --node's, else 0 (a drop file's
// 0 counts as none).
int caller_node(const Options& o, const std::optional<DropFile>& drop)
{
    return drop && drop->node > 0 ? drop->node : o.node;
}

// The caller's connection, in the log's words.
std::string connection_kind(const Options& o, const std::optional<DropFile>& drop)
{
    if (!o.door_mode())
        return "local";
    std::string where = is_stream_socket(door_handle(o, drop)) ? "socket" : "stdio";
    return o.telnet ? where + "-telnet" : where;
}

// Without --log, in door modes, the download log is standard error when
// that leads somewhere other than to the caller (a BBS's node log, the
// journal).
void log_to_stderr(const Options& o, const std::optional<DropFile>& drop, DownloadLog& log)
{
    if (o.log_file.empty() && o.door_mode() && fcntl(STDERR_FILENO, F_GETFD) >= 0 &&
        !same_as_any(STDERR_FILENO, {STDIN_FILENO, STDOUT_FILENO, door_handle(o, drop)}))
        log.use(STDERR_FILENO);
    log.set_node(caller_node(o, drop));
}

// Shows a door's caller why nothing follows, on the connection the session
// would have had (not started yet: that is done here, and a connection that
// cannot start gets nothing), until a key, his going or STARTUP_LINE_TIME.
void tell_caller(const Options& o, const std::optional<DropFile>& drop,
                 std::unique_ptr<Connection> connection)
{
    if (!o.door_mode())
        return;
    std::string error;
    if (!connection)
        connection = open_connection(o, drop, error);
    if (!connection || !connection->start(error) ||
        !connection->write_all(std::string("\r\n") + STARTUP_LINE + "\r\n"))
        return;
    // A test build's short minute shortens this wait in proportion.
    auto wait = minute_length() * STARTUP_LINE_TIME.count() / 60;
    auto until = std::chrono::steady_clock::now() + wait;
    for (auto now = std::chrono::steady_clock::now(); now < until && stop_signal() == 0;
         now = std::chrono::steady_clock::now()) {
        uint8_t key[16];
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        if (connection->read(key, sizeof key, static_cast<int>(left)) != 0)
            return;
    }
}

// Tells the sysop: on standard error, and in the download log (a file: the
// log on standard error has the message already) or else the system log.
void tell_sysop(DownloadLog& log, const std::string& message, bool error)
{
    std::fprintf(stderr, "varok: %s%s\n", error ? "" : "warning: ", message.c_str());
    if (log.to_file()) {
        log.startup_note(error ? "error" : "warning", message);
    } else {
        openlog("varok", LOG_PID, LOG_USER);
        syslog(error ? LOG_ERR : LOG_WARNING, "%s", message.c_str());
        closelog();
    }
}

// A start-up problem, told to the sysop and to a door's caller; the exit
// status.
int refuse_start(const Options& o, const std::optional<DropFile>& drop, DownloadLog& log,
                 std::unique_ptr<Connection> connection, const std::string& message)
{
    tell_sysop(log, message, true);
    tell_caller(o, drop, std::move(connection));
    return 2;
}

// A socket is the caller's raw connection, which speaks telnet when the
// caller came by telnet; a door on one without --telnet passes telnet's
// bytes to the browser as keys and sends downloads unescaped. It may be
// right (a raw TCP door), so the session goes on, but the sysop is told.
void warn_of_raw_socket(const Options& o, const std::optional<DropFile>& drop, DownloadLog& log)
{
    int handle = door_handle(o, drop);
    if (!o.door_mode() || o.telnet || !is_stream_socket(is_stream_socket(handle) ? handle : STDIN_FILENO))
        return;
    tell_sysop(log,
               "the caller's connection is a socket, but --telnet is not given: if callers come by "
               "telnet, add --telnet",
               false);
}

// Runs the browser for one caller; the exit status.
int run_session(Options& options)
{
    std::optional<DropFile> drop;
    DownloadLog log;
    std::string error;
    // The log first, so that a bad drop file is told there too.
    if (!options.log_file.empty() && !log.open(options.log_file, error))
        return refuse_start(options, drop, log, nullptr, from_setting(options, "log", error));
    if (!read_drop_file(options, drop, error))
        return refuse_start(options, drop, log, nullptr, error);
    log_to_stderr(options, drop, log);
    auto connection = open_connection(options, drop, error);
    if (!connection)
        return refuse_start(options, drop, log, nullptr, error);
    warn_of_raw_socket(options, drop, log);
    WorkDir work;
    // Declared before the mapping, whose end lets go of it first.
    std::optional<FilesLists> files_lists;
    DrivesMapped mapped{options.start_dir};
    if (!map_drives(options, error) || !set_caller_access(options, drop ? drop->security_level : -1, error))
        return refuse_start(options, drop, log, std::move(connection), error);
    if (!work.open(options.work_dir, caller_node(options, drop), error) ||
        !dosfs_map_drive('A', work.path(), error))
        return refuse_start(options, drop, log, std::move(connection), from_setting(options, "work", error));
    if (!options.classic)
        dosfs_set_listing_notice([](const std::string& text) {
            if (text.empty())
                session_viewing_ended();
            else
                session_notice(text);
        });
    const time_t call_start = time(nullptr);
    if (!options.classic && !options.files_list.empty()) {
        NewFilesList news;
        if (!options.new_files_list.empty()) {
            NewFilesSince since = new_files_since(options, drop ? &*drop : nullptr, call_start);
            news = {options.new_files_list, since.since_ns, since.text};
        }
        // A caller who may not see some folders gets lists of his own.
        std::string tag = caller_access_tag();
        files_lists.emplace(options.files_list,
                            work.path() + "/.files-lists" + (tag.empty() ? "" : "-" + tag), std::move(news));
        dosfs_set_virtual_files(files_lists->virtual_files());
        files_lists->set_wait_notice([](const std::string& text) { session_notice(text); },
                                     [] { session_viewing_ended(); });
        // Built from the start, so that a caller who asks for one seldom waits.
        std::string letters;
        for (char letter = 'C'; letter <= 'Z'; ++letter) {
            if (dosfs_drive_fd(letter) >= 0)
                letters += letter;
        }
        files_lists->start(letters);
    }
    if (chdir(work.path().c_str()) != 0) {
        error = "cannot enter the work folder " + work.path() + ": " + std::strerror(errno);
        return refuse_start(options, drop, log, std::move(connection), error);
    }
    if (!connection->start(error))
        return refuse_start(options, drop, log, nullptr, error);

    int minutes = options.time_left_given ? options.time_left_minutes : drop ? drop->minutes_left : -1;
    log.set_alias(drop ? drop->alias_bytes : "");
    log.session_start(drop ? drop->user_name_bytes : "", connection_kind(options, drop));
    SessionCaller caller;
    caller.minutes = minutes;
    caller.alias = drop ? drop->alias : "";
    caller.security_level = drop ? drop->security_level : -1;
    caller.uploads = drop ? drop->uploads : -1;
    caller.downloads = drop ? drop->downloads : -1;
    int status = session_run(options, std::move(connection), caller, log);
    // Where the caller's next list of new files counts from, unless DOOR.SYS
    // tells it. Standard error may be the caller's line by now, so a state
    // folder that cannot be written says nothing: the next call's list then
    // counts its days, as a first call's does.
    if (files_lists && !options.new_files_list.empty() && !(drop && drop->last_call >= 0))
        note_last_call(options, drop ? &*drop : nullptr, call_start, error);
    return status;
}

// Parses the command line with what the parser says on standard error
// kept aside, so that a bad option or settings file reaches the system log
// and a door's caller too (as far as the options read before it tell of a
// door); the text still goes to standard error as it was.
ParseResult parse_and_tell(int argc, char** argv, Options& options)
{
    std::fflush(stderr);
    std::unique_ptr<FILE, int (*)(FILE*)> said(std::tmpfile(), fclose);
    UniqueFd own_stderr(said ? dup(STDERR_FILENO) : -1);
    if (!own_stderr.valid() || dup2(fileno(said.get()), STDERR_FILENO) < 0)
        return parse_options(argc, argv, options);
    ParseResult result = parse_options(argc, argv, options);
    std::fflush(stderr);
    dup2(own_stderr.get(), STDERR_FILENO);
    std::string text;
    std::rewind(said.get());
    char block[4096];
    for (size_t n; (n = std::fread(block, 1, sizeof block, said.get())) > 0;)
        text.append(block, n);
    std::fputs(text.c_str(), stderr);
    if (result == ParseResult::exit_usage && !text.empty()) {
        std::string_view line = text;
        if (line.substr(0, 7) == "varok: ")
            line.remove_prefix(7);
        line = line.substr(0, line.find('\n'));
        openlog("varok", LOG_PID, LOG_USER);
        syslog(LOG_ERR, "%.*s", static_cast<int>(line.size()), line.data());
        closelog();
        tell_caller(options, std::nullopt, nullptr);
    }
    return result;
}

}  // namespace

int run_host(int argc, char** argv)
{
    Options options;
    switch (parse_and_tell(argc, argv, options)) {
    case ParseResult::exit_ok: return 0;
    case ParseResult::exit_usage: return 2;
    case ParseResult::run: break;
    }
    // A child program (sz, a packer) does not outlive the caller's session.
    install_stop_signals(menu_kill_child);
    int status = run_session(options);
    // The caller's hang-up (SIGHUP) is an ordinary end; an interrupt or a
    // termination is passed on, now that everything is put back.
    int sig = stop_signal();
    if (sig == SIGINT || sig == SIGTERM) {
        signal(sig, SIG_DFL);
        raise(sig);
    }
    return status;
}
