// What a session holds while it runs, shared by the files that serve it:
// session.cpp (its lifetime), host_services.cpp (the platform table and
// the heap bookkeeping), session_waits.cpp (waits and whether it is over),
// session_child.cpp (a child program on the line) and status_row.cpp (the
// host's messages on row 25). Nothing outside door/ sees it.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "platform.h"
#include "platform/door/download_log.h"
#include "platform/door/download_summary.h"
#include "platform/door/idle_timeout.h"
#include "platform/door/options.h"
#include "platform/door/session.h"
#include "platform/door/time_left.h"
#include "platform/downloads/download_limits.h"
#include "platform/wire/connection.h"
#include "platform/wire/encoder.h"
#include "platform/wire/key_reader.h"

struct HostSession {
    Options options;
    SessionClock now = std::chrono::steady_clock::now;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    Encoder encoder;
    std::unique_ptr<Connection> connection;
    KeyReader input;
    // When the browser last came back from a key poll, or its drawing was
    // last sent while it worked.
    std::chrono::steady_clock::time_point busy_since = start;
    bool notice_up = false;  // row 25 holds a notice about the file viewed
    // The host's last message on row 25 (a download's result), kept there
    // until the caller's next key, also through the browser's screen clear.
    std::string result_line;
    TimeLeft time_left;
    IdleTimeout idle;
    // When the host last gave the line back after work that takes no keys
    // (a transfer); the caller is idle from this or his last input.
    std::chrono::steady_clock::time_point active_at = start;
    bool idle_ended = false;     // the session ended for want of a key
    bool telnet_warned = false;  // the sysop was told of telnet without --telnet
    DownloadLog* log = nullptr;
    DownloadSummary summary;  // for --summary
    DownloadAllowance allowance;
    std::unordered_set<void*> blocks;  // the browser's heap blocks not yet freed
    const FILE* last_read = nullptr;   // the file the browser opened for reading last
    std::chrono::steady_clock::time_point next_connection_look{};
    // The browser's key wait reads the time of day as it starts, and again
    // before each poll, and refreshes the file pane once that time has
    // grown by 2; two readings with no poll between are such a start. The
    // time of day the browser waits for (refresh_at) is then the one
    // deadline of an idle wait, until a reading reaches it.
    bool time_read_last = false;  // the last of these calls was a time of day
    uint32_t time_seen = 0;       // the time of day the browser read last
    uint32_t refresh_at = 0;
};

// The latest a key poll that finds nothing may sleep to: the time of day
// the browser's idle refresh waits for (when the poll is its key wait's),
// the caller's time left (the warning, then the end), or the idle timeout
// (its warning, then its end); the time point's maximum when none is due.
std::chrono::steady_clock::time_point next_deadline(bool key_wait);

// The session running, session_run's own; null between sessions.
extern HostSession* session;

// Thrown by the key read once the session is over; caught in session_run.
struct SessionEnded {};

inline std::chrono::steady_clock::time_point clock_now() { return session->now(); }

// The platform table the browser runs on during a session.
extern const PlatformTable LINUX_PLATFORM;

// Frees what the browser still holds once it is done: blocks it would have
// freed itself had the session not ended inside a prompt or the pager.
void release_left_blocks(HostSession& s);

// Looks at the connection's hang-up state, at most every few milliseconds;
// true once the caller has gone.
bool look_at_connection();

// The session is over, as far as is known without a look at the connection.
bool ended();

// Unwinds the browser once the session is over, telling a caller whose time
// is up or who pressed no key for the idle timeout; shows the one-minute
// warnings when they are due.
void check_session();

// How long a wait may last: until the deadline (none: -1) or the end of the
// caller's time, whichever comes first.
int wait_ms(std::optional<std::chrono::steady_clock::time_point> deadline);

// The browser's drawing goes out once it has worked a while without polling
// for a key, and again after each such stretch.
void flush_if_busy(std::chrono::steady_clock::time_point at);

// Writes text (or blanks) across row 25, which the browser never draws on,
// in color; only printable ASCII reaches the caller. The browser goes on
// drawing where it was, in the colour it had.
void paint_status_row(const std::string& text, uint8_t color);

// The colours of row 25: the host's messages, and the row without one.
constexpr uint8_t MESSAGE_COLOR = 0x70;
constexpr uint8_t BLANK_COLOR = 0x07;
