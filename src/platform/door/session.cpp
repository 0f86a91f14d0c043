// The caller's session from its start to its end: the platform table
// installed, the terminal's character set asked, the browser run, and why
// it ended written to the log.
//
// One session runs per process, in a work directory of its own. Everything
// the browser writes goes into the encoder's buffer and reaches the caller in
// one write when the host is about to wait for input, before a menu function
// runs, at exit, and once the browser has worked 100 ms without a key poll
// (seen from the services its long work calls). The caller's keys are read
// ahead only into a small ring (key_reader.h), so a flood stays in the
// kernel and a hang-up behind it is seen at the next look. When the caller
// goes, a stop signal arrives or the time is up, every wait of the host's
// (the key read, a message's pause, a running child) returns within
// moments, and the next key read unwinds the browser by an exception that
// only session_run catches; the terminal mode, the drives and the temporary
// work folder are then put back by their owners' destructors on the way
// out, and the heap blocks the browser still holds are freed.
//
// The files the browser opens are watched streams (module_streams.h): their
// reads fail once the session is over, so the viewer's long loops, which
// read no key, stop as well.
#include "platform/door/session.h"

#include <signal.h>
#include <syslog.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "platform.h"
#include "platform/door/module_streams.h"
#include "platform/door/session_state.h"
#include "platform/files/dosfs.h"
#include "platform/wire/stop_signals.h"
#include "platform/wire/terminal_probe.h"

HostSession* session = nullptr;

namespace {

// Asks the terminal for its character set before anything is drawn; what
// the caller typed meanwhile is kept as keys.
void detect_charset(Charset fallback)
{
    KeyReader& input = session->input;
    TerminalProbe probe = probe_terminal(*session->connection, fallback, input.translator, input.keys);
    encoder_set_charset(session->encoder, probe.charset);
    encoder_invalidate(session->encoder);
    key_reader_probed(input);
}

// A connection that sends telnet's negotiation to a door without --telnet
// (a socket door set up as a relayed one): the telnet bytes reach the
// browser as keys and downloads go unescaped. The sysop is told once, in
// the download log, else the system log.
void warn_if_telnet(HostSession& s, DownloadLog& log)
{
    if (s.telnet_warned || s.options.telnet || !s.connection->telnet_seen())
        return;
    s.telnet_warned = true;
    const char* message = "the caller's connection sends telnet negotiation, but --telnet is not given: "
                          "add --telnet";
    if (log.enabled()) {
        log.startup_note("warning", message);
    } else {
        openlog("varok", LOG_PID, LOG_USER);
        syslog(LOG_WARNING, "%s", message);
        closelog();
    }
}

// Why a session that is over ended, in the log's words; detail says more
// where there is more to say.
std::string end_reason(std::string& detail)
{
    int sig = stop_signal();
    if (sig == SIGHUP)
        return "hang-up";
    if (sig != 0) {
        detail = "signal " + std::to_string(sig);
        return "stopped";
    }
    if (time_left_due(session->time_left, clock_now()) == TimeDue::end && !session->connection->gone())
        return "time-up";
    if (session->idle_ended && !session->connection->gone())
        return "idle";
    return "hang-up";
}

}  // namespace

int session_run(const Options& options, std::unique_ptr<Connection> connection, const SessionCaller& caller,
                DownloadLog& log, SessionClock clock)
{
    HostSession s;
    s.now = clock;
    s.start = clock();
    s.busy_since = s.start;
    s.options = options;
    encoder_set_editing(s.encoder, !options.plain_ansi);
    s.connection = std::move(connection);
    key_reader_start(s.input, *s.connection, clock, options.arrow_keys);
    s.time_left = time_left_start(caller.minutes, s.start, minute_length());
    s.idle = idle_timeout_start(options.idle_minutes, minute_length());
    s.active_at = s.start;
    s.log = &log;
    s.allowance.limit = options.max_download;
    s.summary = DownloadSummary(!options.door_mode()               ? "copy"
                                : options.download_command.empty() ? "zmodem"
                                                                   : "command");
    s.allowance.daily = {options.daily_max_download, options.daily_max_files, options.state_dir,
                         caller_state_key(caller.alias)};
    s.allowance.ratio = {options.download_ratio, caller.uploads, caller.downloads};
    // A caller who stops reading is not kept past his time by a write.
    if (s.time_left.limited)
        s.connection->set_write_deadline(s.time_left.end_at);
    session = &s;
    dosfs_set_stop_check(session_over, session_show_work);
    install_platform(&LINUX_PLATFORM);
    int status = 0;
    std::string failure;
    std::string why = "left";
    std::string detail;
    try {
        if (options.charset)
            encoder_set_charset(s.encoder, *options.charset);
        else if (stop_signal() == 0)
            detect_charset(options.charset_fallback);
        warn_if_telnet(s, log);
        if (stop_signal() == 0 && !s.connection->gone())
            module_entry(0, 0, 0);
        else
            why = end_reason(detail);
    } catch (const SessionEnded&) {
        why = end_reason(detail);
    } catch (const std::exception& e) {
        failure = e.what();
        status = 1;
    }
    // Leave the picture, but not its colour, and put the cursor below it.
    // After a stop signal only a local terminal gets this; a door's peer may
    // no longer read.
    if (stop_signal() == 0 || !options.door_mode()) {
        encoder_flush(s.encoder);
        encoder_leave_picture(s.encoder);
        session_flush();
    }
    if (std::string broken = s.connection->broken_rule(); !broken.empty())
        failure = broken;
    if (!failure.empty()) {
        why = "error";
        detail = failure;
    }
    warn_if_telnet(s, log);
    log.session_end(why, detail);
    close_watched_streams();
    release_left_blocks(s);
    session = nullptr;
    s.connection.reset();  // the terminal's own mode, before any message
    if (!failure.empty())
        std::fprintf(stderr, "varok: %s\n", failure.c_str());
    if (std::string error; !options.summary_file.empty() && !s.summary.write(options.summary_file, error))
        std::fprintf(stderr, "varok: %s\n", error.c_str());
    return status;
}

void session_log_file(const FileEvent& event)
{
    if (!session)
        return;
    if (session->log)
        session->log->file(event);
    session->summary.note(event);
}

DownloadAllowance* session_allowance() { return session ? &session->allowance : nullptr; }

const DownloadLog* session_log() { return session ? session->log : nullptr; }

const Options& session_options()
{
    static const Options none;
    return session ? session->options : none;
}

void session_flush()
{
    if (!session)
        return;
    encoder_flush(session->encoder);
    if (session->encoder.out.empty())
        return;
    session->connection->write_all(session->encoder.out);
    encoder_output_sent(session->encoder);
}
