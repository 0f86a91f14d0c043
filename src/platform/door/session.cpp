// The caller's session: the platform table the browser runs on, the
// caller's connection and time, and the services the menu functions use.
//
// One session runs per process, in a work directory of its own. Everything
// the browser writes goes into the encoder's buffer and reaches the caller in
// one write when the host is about to wait for input, before a menu function
// runs, at exit, and once the browser has worked 100 ms without a key poll
// (seen from the services its long work calls). The caller's keys are read
// ahead only into a small ring (input_queue.h), so a flood stays in the
// kernel and a hang-up behind it is seen at the next look. When the caller goes, a stop signal arrives or the time
// is up, every wait of the host's (the key read, a message's pause, a running
// child) returns within moments, and the next key read unwinds the browser by
// an exception that only session_run catches; the terminal mode, the drives
// and the temporary work folder are then put back by their owners'
// destructors on the way out. The unwinding skips the browser's own clean-up
// (a prompt's or the pager's saved screen), so the host keeps track of every
// heap block the browser holds and frees what is left once it is done.
//
// The files the browser opens are watched streams (module_streams.h): their
// reads fail once the session is over, so the viewer's long loops, which
// read no key, stop as well.
#include "platform/door/session.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform.h"
#include "platform/door/host_clock.h"
#include "platform/door/menu_binding.h"
#include "platform/door/module_streams.h"
#include "platform/door/time_left.h"
#include "platform/files/dosfs.h"
#include "platform/files/text_view.h"
#include "platform/printable.h"
#include "platform/wire/encoder.h"
#include "platform/wire/input_queue.h"
#include "platform/wire/key_translate.h"
#include "platform/wire/stop_signals.h"
#include "platform/wire/terminal_probe.h"

using SteadyClock = std::chrono::steady_clock;

// What a session holds while it runs; session_run owns it.
struct HostSession {
    Options options;
    SessionClock now = SteadyClock::now;
    Encoder encoder;
    std::unique_ptr<Connection> connection;
    KeyTranslator translator;
    InputQueue keys;  // bytes read and translated, not yet handed out
    // The lone ESC the translator took back, once the rest of its sequence
    // came: how many keys go out before it (0: it has gone out), so that
    // the poll after it can tell the browser's escape check.
    bool esc_taken_back = false;
    size_t keys_before_esc = 0;
    SteadyClock::time_point start = SteadyClock::now();
    SteadyClock::time_point last_input = start;
    // The browser's reads of the clock since its last key poll: only its
    // escape check reads it. moved: a reading differed from the one before.
    uint32_t clock_seen = 0;
    bool clock_read = false;
    bool clock_moved = false;
    // When the browser last came back from a key poll, or its drawing was
    // last sent while it worked.
    SteadyClock::time_point busy_since = start;
    bool notice_up = false;  // row 25 holds a notice about the file viewed
    TimeLeft time_left;
    DownloadLog* log = nullptr;
    DownloadAllowance allowance;
    std::unordered_set<void*> blocks;  // the browser's heap blocks not yet freed
    const FILE* last_read = nullptr;   // the file the browser opened for reading last
    SteadyClock::time_point next_connection_look{};
};

namespace {

// Thrown by the key read once the session is over; caught in session_run.
struct SessionEnded {};

// The session running, session_run's own; null between sessions.
HostSession* session = nullptr;

// How often session_over looks at the connection between key reads.
constexpr std::chrono::milliseconds CONNECTION_LOOK_EVERY{10};
// How long the browser may work without a key poll before what it has
// drawn is sent (a message such as "Building viewer index file").
constexpr std::chrono::milliseconds BUSY_FLUSH_AFTER{100};
// After a download command, what the caller's side still sends is dropped
// until it has been quiet this long, or at most for LINE_DRAIN_MOST.
constexpr std::chrono::milliseconds LINE_QUIET{300};
constexpr std::chrono::milliseconds LINE_DRAIN_MOST{2000};

SteadyClock::time_point clock_now() { return session->now(); }

// Looks at the connection's hang-up state, at most every
// CONNECTION_LOOK_EVERY: a poll() costs more than the reads of a tree scan
// or the viewer that ask. Keys waiting in the queue are no reason to look
// less often, so a hang-up behind a flood is seen as soon as any other.
// True once the caller has gone.
bool look_at_connection()
{
    auto at = clock_now();
    if (at < session->next_connection_look)
        return false;
    session->next_connection_look = at + CONNECTION_LOOK_EVERY;
    return session->connection->relay(nullptr, 0, 0) < 0;
}

// The session is over, as far as is known without a look at the connection.
bool ended()
{
    return stop_signal() != 0 || session->connection->gone() ||
           time_left_due(session->time_left, clock_now()) == TimeDue::end;
}

// Unwinds the browser once the session is over, telling a caller whose time
// is up; shows the one-minute warning when it is due.
void check_session()
{
    if (stop_signal() != 0 || session->connection->gone())
        throw SessionEnded{};
    switch (time_left_due(session->time_left, clock_now())) {
    case TimeDue::end: session_say("Time is up."); throw SessionEnded{};
    case TimeDue::warning:
        session->time_left.warned = true;
        session_say("One minute left, the session ends soon.");
        break;
    case TimeDue::nothing: break;
    }
}

// How long a wait may last: until the deadline (none: -1) or the end of the
// caller's time, whichever comes first.
int wait_ms(std::optional<SteadyClock::time_point> deadline)
{
    auto now = clock_now();
    int wait = time_left_end_ms(session->time_left, now);
    if (deadline) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
        int until = left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
        if (wait < 0 || until < wait)
            wait = until;
    }
    return wait;
}

// Reads what the connection has within timeout_ms into the key queue, as
// much as the queue has room for; with no room it only waits.
void pull_input(int timeout_ms)
{
    size_t room = input_read_room(session->keys);
    if (room == 0) {
        session->connection->relay(nullptr, 0, timeout_ms);
        return;
    }
    uint8_t buf[256];
    long got = session->connection->read(buf, room, timeout_ms);
    if (got <= 0)
        return;
    session->last_input = clock_now();
    KeyTranslator& t = session->translator;
    std::string translated;
    for (long i = 0; i < got; ++i) {
        translate_key_byte(t, buf[i], translated);
        if (std::exchange(t.esc_taken_back, false)) {
            // The ESC is the last key queued before this byte.
            input_push(session->keys, translated);
            translated.clear();
            session->esc_taken_back = true;
            session->keys_before_esc = session->keys.count;
        }
    }
    input_push(session->keys, translated);
}

// The next key off the queue, or 0, counted toward an ESC taken back.
int16_t take_key()
{
    if (input_empty(session->keys))
        return 0;
    if (session->esc_taken_back && session->keys_before_esc > 0)
        --session->keys_before_esc;
    return static_cast<uint8_t>(input_take(session->keys));
}

// True once an ESC taken back has gone out to the browser: the next poll
// tells whether the browser's escape check is running.
bool taken_back_esc_out() { return session->esc_taken_back && session->keys_before_esc == 0; }

// What the translator holds or waits for, and an ESC it took back, forgotten.
void forget_held_keys()
{
    session->translator.held.clear();
    session->translator.esc_out = false;
    session->translator.esc_taken_back = false;
    session->esc_taken_back = false;
}

// A sequence held past its wait goes on as what it is (a lone ESC); a lone
// ESC that went out stops waiting for its rest.
void time_out_held_keys()
{
    KeyTranslator& t = session->translator;
    const auto wait = translate_key_wait(t);
    if (wait.count() == 0 || clock_now() - session->last_input < wait)
        return;
    std::string translated;
    translate_key_timeout(t, translated);
    input_push(session->keys, translated);
}

// Asks the terminal for its character set before anything is drawn; what
// the caller typed meanwhile is kept as keys.
void detect_charset(Charset fallback)
{
    TerminalProbe probe = probe_terminal(*session->connection, fallback, session->translator, session->keys);
    session->encoder.charset = probe.charset;
    encoder_invalidate(session->encoder);
    session->last_input = clock_now();
    // An ESC split from its sequence during the probe is not taken back:
    // the keys after it are already queued.
    session->translator.esc_taken_back = false;
}

// How long a key poll that finds nothing sleeps: until the clock's next
// tick, so that a wait counted in ticks ends on the tick and not a whole
// tick later, or until a held sequence's wait ends, if that comes first.
int poll_wait_ms()
{
    auto at = clock_now();
    auto next_tick = session->start + CLOCK_TICK * (clock_ticks(at - session->start) + 1);
    auto until = next_tick;
    const auto wait = translate_key_wait(session->translator);
    if (wait.count() > 0)
        until = std::min(until, session->last_input + wait);
    return static_cast<int>(
        std::max<long long>(std::chrono::ceil<std::chrono::milliseconds>(until - at).count(), 0));
}

// A waiting key at once; otherwise the output goes out and the host sleeps
// in poll() until the clock's next tick, so an idle session costs no CPU.
//
// The browser reads the clock only in its escape check, which drops every
// key it polls. A key the translator already gave out follows a lone ESC
// that the translator has timed out, so in translated mode keys are held
// while the browser has read the clock since its last poll, and reach it
// once the check is over. A poll that follows a clock reading which moved
// does not sleep: the check may have just counted its last tick.
//
// A lone ESC whose sequence went on after the translator's short wait (a
// cursor key split in transit) is taken back: its check is handed one key
// (a '['), so the check swallows the ESC as its rule says, and the
// sequence's key follows once the check is over, as if it had come whole.
// An ESC the browser took without a check (no clock read before the next
// poll), or whose check was over, has acted already; only the sequence's
// key follows.
int16_t host_read_key()
{
    look_at_connection();
    check_session();
    const bool holding = session->translator.enabled && std::exchange(session->clock_read, false);
    const bool moved = std::exchange(session->clock_moved, false);
    // Whether the ESC taken back goes out in this poll, if at all.
    const bool esc_queued = session->esc_taken_back && session->keys_before_esc > 0;
    int16_t key = 0;
    if (!holding && !input_empty(session->keys)) {
        key = take_key();
    } else {
        pull_input(0);
        if (holding && taken_back_esc_out()) {
            // Nothing more to wait for: the check has its key.
        } else if (holding || input_empty(session->keys)) {
            session_flush();
            if (!moved)
                pull_input(poll_wait_ms());
            time_out_held_keys();
        }
        if (!holding)
            key = take_key();
    }
    if (taken_back_esc_out() && (holding || !esc_queued)) {
        session->esc_taken_back = false;
        if (holding)
            key = '[';
    }
    session->busy_since = clock_now();
    return key;
}

// The browser's drawing goes out once it has worked BUSY_FLUSH_AFTER
// without polling for a key, and again after each such stretch.
void flush_if_busy(SteadyClock::time_point at)
{
    if (at - session->busy_since < BUSY_FLUSH_AFTER)
        return;
    session->busy_since = at;
    if (session->encoder.changed)
        session_flush();
}

uint32_t host_clock()
{
    auto at = clock_now();
    uint32_t ticks = clock_ticks(at - session->start);
    session->clock_moved = session->clock_moved || ticks != session->clock_seen;
    session->clock_seen = ticks;
    session->clock_read = true;
    flush_if_busy(at);
    return ticks;
}

void host_time_of_day(HostTime* now) { time_of_day_record(clock_now() - session->start, now); }

void host_put_char(int16_t ch) { encoder_put_char(session->encoder, static_cast<uint8_t>(ch)); }

void host_put_string(const char* text) { encoder_put_string(session->encoder, text); }

void host_goto_xy(int16_t col, int16_t row) { encoder_goto(session->encoder, col, row); }

void host_set_color(int16_t attr) { encoder_set_color(session->encoder, static_cast<uint8_t>(attr)); }

// Nothing more is done for a session that is over (a packer stopped by the
// caller's going is not followed by the download of its archive).
int16_t host_menu(int16_t function, const char* parameter)
{
    if (session_over())
        return 1;
    session_flush();
    return host_menu_function(function, parameter);
}

const char* host_work_path() { return "A:\\"; }

// A file the browser reads from a drive is one it views (the pager is its
// only reader of the drives' files); the viewing ends when it is closed.
bool is_viewed_file(const char* path, const char* mode)
{
    return std::string_view(mode) == "rb" && path[0] != '\0' && path[1] == ':' && path[0] != 'A' &&
           path[0] != 'a';
}

// The browser's files, opened through the DOS view and watched, so that a
// read or write fails once the session is over. A text file it reads from a
// drive comes in DOS form unless --classic says byte for byte; writes,
// VIEW.PTR and the work folder's own files are opened as they are. VIEW.PTR
// may take only what the sysop allows, or the automatic bound.
FILE* host_open_file(const char* path, const char* mode)
{
    FILE* opened = dosfs_open(path, mode);
    if (!opened)
        return nullptr;
    TextViewIo view;
    if (!session->options.classic && text_view_applies(path, mode)) {
        opened = text_view_open(opened, &view);
        if (!opened)
            return nullptr;
    }
    StreamRules rules;
    rules.session_over = session_over;
    if (std::string_view(mode) == "wb" && is_view_index(path)) {
        auto limit = static_cast<uint64_t>(session->options.view_index_limit);
        rules.write_limit = limit != 0 ? limit : automatic_view_index_limit(".");
        rules.tell = session_notice;
        // The browser indexes the file it has just opened to view.
        rules.indexed = session->last_read;
    }
    if (is_viewed_file(path, mode))
        rules.closed = session_viewing_ended;
    FILE* watched = watch_stream(opened, mode, rules, &view);
    if (watched && std::string_view(mode) == "rb" && !is_view_index(path))
        session->last_read = watched;
    return watched;
}

// A block the bookkeeping cannot note is refused, as a failed malloc is.
void* heap_allocate_block(size_t bytes)
{
    void* block = malloc(bytes);
    if (!block)
        return nullptr;
    try {
        session->blocks.insert(block);
    } catch (const std::bad_alloc&) {
        free(block);
        return nullptr;
    }
    return block;
}

void heap_release_block(void* block)
{
    if (session)
        session->blocks.erase(block);
    free(block);
}

// Frees what the browser still holds once it is done: blocks it would have
// freed itself had the session not ended inside a prompt or the pager.
void release_left_blocks(HostSession& s)
{
    for (void* block : s.blocks)
        free(block);
    s.blocks.clear();
}

const PlatformTable LINUX_PLATFORM = {
    .put_char = host_put_char,
    .put_string = host_put_string,
    .goto_xy = host_goto_xy,
    .set_color = host_set_color,
    .read_key = host_read_key,
    .clock = host_clock,
    .time_of_day = host_time_of_day,
    .menu_function = host_menu,
    .work_path = host_work_path,
    .find_first = dosfs_find_first,
    .find_next = dosfs_find_next,
    .find_close = dosfs_find_close,
    .open_file = host_open_file,
    .allocate = heap_allocate_block,
    .release = heap_release_block,
};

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
    return "hang-up";
}

}  // namespace

int session_run(const Options& options, std::unique_ptr<Connection> connection, int minutes, DownloadLog& log,
                SessionClock clock)
{
    HostSession s;
    s.now = clock;
    s.start = clock();
    s.last_input = s.start;
    s.busy_since = s.start;
    s.options = options;
    s.encoder.editing = !options.plain_ansi;
    s.translator.enabled = options.arrow_keys;
    s.connection = std::move(connection);
    s.time_left = time_left_start(minutes, s.start, minute_length());
    s.log = &log;
    s.allowance.limit = options.max_download;
    // A caller who stops reading is not kept past his time by a write.
    if (s.time_left.limited)
        s.connection->set_write_deadline(s.time_left.end_at);
    session = &s;
    dosfs_set_stop_check(session_over);
    install_platform(&LINUX_PLATFORM);
    int status = 0;
    std::string failure;
    std::string why = "left";
    std::string detail;
    try {
        if (options.charset)
            s.encoder.charset = *options.charset;
        else if (stop_signal() == 0)
            detect_charset(options.charset_fallback);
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
        s.encoder.out += "\x1b[0m\x1b[25;1H";
        session_flush();
    }
    if (std::string broken = s.connection->broken_rule(); !broken.empty())
        failure = broken;
    if (!failure.empty()) {
        why = "error";
        detail = failure;
    }
    log.session_end(why, detail);
    close_watched_streams();
    release_left_blocks(s);
    session = nullptr;
    s.connection.reset();  // the terminal's own mode, before any message
    if (!failure.empty())
        std::fprintf(stderr, "varok: %s\n", failure.c_str());
    return status;
}

void session_log_file(const FileEvent& event)
{
    if (session && session->log)
        session->log->file(event);
}

DownloadAllowance* session_allowance() { return session ? &session->allowance : nullptr; }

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
    session->encoder.out.clear();
}

namespace {

// Writes text (or blanks) across row 25, which the browser never draws on,
// in the colour of the host's messages; only printable ASCII reaches the
// caller. The browser goes on drawing where it was, in the colour it had.
void paint_status_row(const std::string& text, uint8_t color)
{
    Encoder& e = session->encoder;
    const bool had_position = e.position_known;
    const int col = e.col;
    const int row = e.row;
    const bool had_color = e.color_known;
    const uint8_t browser_color = e.color;
    encoder_set_color(e, color);
    encoder_goto(e, 1, 25);
    for (size_t i = 0; i < 79; ++i) {
        auto ch = i < text.size() ? static_cast<uint8_t>(text[i]) : uint8_t{' '};
        encoder_put_char(e, printable_byte(ch));
    }
    if (had_color)
        encoder_set_color(e, browser_color);
    else
        e.color_known = false;
    if (had_position)
        encoder_goto(e, col, row);
    else
        e.position_known = false;
}

// The colours of row 25: the host's messages, and the row without one.
constexpr uint8_t MESSAGE_COLOR = 0x70;
constexpr uint8_t BLANK_COLOR = 0x07;

}  // namespace

void session_say(const std::string& text)
{
    if (!session)
        return;
    paint_status_row(text, MESSAGE_COLOR);
    session->notice_up = false;
    session_flush();
}

void session_notice(const std::string& text)
{
    if (!session)
        return;
    session_say(text);
    session->notice_up = true;
}

void session_viewing_ended()
{
    if (!session || !session->notice_up)
        return;
    session->notice_up = false;
    paint_status_row("", BLANK_COLOR);
}

bool session_over()
{
    if (!session)
        return false;
    if (ended())
        return true;
    // The browser is working if it asks this between key polls: its index
    // build, its search, a scan of the tree, or a menu function's packing.
    flush_if_busy(clock_now());
    return look_at_connection();
}

void session_pause(std::chrono::milliseconds length)
{
    if (!session)
        return;
    auto until = clock_now() + length;
    while (!ended() && clock_now() < until) {
        pollfd stop = {stop_fd(), POLLIN, 0};
        if (session->connection->relay(&stop, 1, wait_ms(until)) != 0)
            return;  // a stop signal, or the caller has gone
    }
}

ChildWait session_wait_child(int child_fd, int cancel_fd, int timeout_ms)
{
    std::optional<SteadyClock::time_point> deadline;
    if (timeout_ms >= 0)
        deadline = clock_now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        if (ended())
            return ChildWait::session_over;
        if (deadline && clock_now() >= *deadline)
            return ChildWait::timed_out;
        pollfd extra[3] = {{child_fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}, {stop_fd(), POLLIN, 0}};
        int ready = session->connection->relay(extra, 3, wait_ms(deadline));
        if (ready < 0)
            return ChildWait::session_over;
        if (extra[0].revents)
            return ChildWait::ended;
        if (extra[1].revents)
            return ChildWait::cancelled;
    }
}

// The cursor waits on row 25 while the child has the line, so whatever
// it or the caller's receiver prints lands on the status row and never in
// the frame; the browser's own cursor comes back with the next flush.
ChildIo session_hand_over()
{
    Encoder& e = session->encoder;
    const bool had_position = e.position_known;
    const int col = e.col;
    const int row = e.row;
    encoder_goto(e, 1, 25);
    session_flush();
    e.position_known = had_position;
    e.col = col;
    e.row = row;
    return session->connection->hand_over();
}

// Row 25 is painted again with the rest: blank, unless a message is on it.
void session_take_back()
{
    session->connection->take_back();
    input_clear(session->keys);
    forget_held_keys();
    encoder_invalidate(session->encoder);
    const TermCell& first = session->encoder.picture.at(1, 25);
    if (!first.known)
        paint_status_row("", BLANK_COLOR);
}

void session_drain_line()
{
    if (!session)
        return;
    auto end = clock_now() + LINE_DRAIN_MOST;
    auto quiet_at = clock_now() + LINE_QUIET;
    while (!ended() && clock_now() < std::min(quiet_at, end)) {
        uint8_t buf[4096];
        long got = session->connection->read(buf, sizeof buf, wait_ms(std::min(quiet_at, end)));
        if (got < 0)
            break;
        if (got > 0)
            quiet_at = clock_now() + LINE_QUIET;
    }
    input_clear(session->keys);
    forget_held_keys();
}
