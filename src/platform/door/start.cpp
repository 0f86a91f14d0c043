// Start-up: the command line, the drop file, the drives, the work folder and
// the caller's connection, each checked before the browser draws anything;
// a problem is told on standard error with exit status 2. What is set up
// here is put back by its owner's destructor on every way out.
#include "platform/door/start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "platform/door/download_log.h"
#include "platform/door/dropfile.h"
#include "platform/door/new_files_since.h"
#include "platform/door/options.h"
#include "platform/door/session.h"
#include "platform/door/work_folder.h"
#include "platform/downloads/child_process.h"
#include "platform/files/dosfs.h"
#include "platform/files/files_list.h"
#include "platform/wire/connection.h"
#include "platform/wire/stop_signals.h"
#include "platform/wire/telnet_connection.h"
#include "platform/wire/terminal_door.h"

namespace {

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

bool map_drives(Options& options)
{
    if (options.drives.empty())
        options.drives.emplace_back('C', ".");
    dosfs_set_hidden(options.hide);
    dosfs_keep_listings(true);
    for (const auto& [letter, dir] : options.drives) {
        std::string error;
        if (!dosfs_map_drive(letter, dir, error)) {
            std::string origin = setting_origin(options, "drive " + std::string(1, letter));
            std::fprintf(stderr, "varok: %s%s\n", origin.c_str(), error.c_str());
            return false;
        }
    }
    return true;
}

// The drop file's fields, when one is named; false after telling why it
// cannot be used.
bool read_drop_file(const Options& o, std::optional<DropFile>& drop)
{
    if (o.door32_file.empty() && o.dropfile.empty())
        return true;
    DropFile d;
    std::string error;
    bool ok =
        o.door32_file.empty() ? read_door_sys(o.dropfile, d, error) : read_door32(o.door32_file, d, error);
    if (!ok) {
        std::fprintf(stderr, "varok: %s\n", error.c_str());
        return false;
    }
    drop = d;
    return true;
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
    auto descriptors = open_door_descriptors(drop ? drop->handle : -1);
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
    std::string where = drop && is_stream_socket(drop->handle) ? "socket" : "stdio";
    return o.telnet ? where + "-telnet" : where;
}

// The download log: --log's file; without one, in door modes, standard
// error when that leads somewhere other than to the caller (a BBS's node
// log, the journal).
bool open_log(const Options& o, const std::optional<DropFile>& drop, DownloadLog& log)
{
    std::string error;
    if (!o.log_file.empty()) {
        if (!log.open(o.log_file, error)) {
            std::fprintf(stderr, "varok: %s\n", from_setting(o, "log", error).c_str());
            return false;
        }
    } else if (o.door_mode() && fcntl(STDERR_FILENO, F_GETFD) >= 0 &&
               !same_as_any(STDERR_FILENO, {STDIN_FILENO, STDOUT_FILENO, drop ? drop->handle : -1})) {
        log.use(STDERR_FILENO);
    }
    log.set_node(caller_node(o, drop));
    return true;
}

// Runs the browser for one caller; the exit status.
int run_session(Options& options)
{
    std::optional<DropFile> drop;
    if (!read_drop_file(options, drop))
        return 2;
    DownloadLog log;
    if (!open_log(options, drop, log))
        return 2;
    std::string error;
    auto connection = open_connection(options, drop, error);
    if (!connection) {
        std::fprintf(stderr, "varok: %s\n", error.c_str());
        return 2;
    }
    WorkDir work;
    // Declared before the mapping, whose end lets go of it first.
    std::optional<FilesLists> files_lists;
    DrivesMapped mapped{options.start_dir};
    if (!map_drives(options))
        return 2;
    if (!work.open(options.work_dir, caller_node(options, drop), error) ||
        !dosfs_map_drive('A', work.path(), error)) {
        std::fprintf(stderr, "varok: %s\n", from_setting(options, "work", error).c_str());
        return 2;
    }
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
        files_lists.emplace(options.files_list, work.path() + "/.files-lists", std::move(news));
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
        std::fprintf(stderr, "varok: cannot enter the work folder %s: %s\n", work.path().c_str(),
                     std::strerror(errno));
        return 2;
    }
    if (!connection->start(error)) {
        std::fprintf(stderr, "varok: %s\n", error.c_str());
        return 2;
    }

    int minutes = options.time_left_given ? options.time_left_minutes : drop ? drop->minutes_left : -1;
    log.set_alias(drop ? drop->alias_bytes : "");
    log.session_start(drop ? drop->user_name_bytes : "", connection_kind(options, drop));
    int status = session_run(options, std::move(connection), minutes, log);
    // Where the caller's next list of new files counts from, unless DOOR.SYS
    // tells it. Standard error may be the caller's line by now, so a state
    // folder that cannot be written says nothing: the next call's list then
    // counts its days, as a first call's does.
    if (files_lists && !options.new_files_list.empty() && !(drop && drop->last_call >= 0))
        note_last_call(options, drop ? &*drop : nullptr, call_start, error);
    return status;
}

}  // namespace

int run_host(int argc, char** argv)
{
    Options options;
    switch (parse_options(argc, argv, options)) {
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
