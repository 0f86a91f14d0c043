// The session's waits and whether it is over.
//
// A session is over once the caller has gone (end of input, EIO, an error
// on the connection, a telnet violation), a stop signal has come (SIGHUP,
// SIGTERM, SIGINT) or the caller's time is up. From then on every wait here
// returns at once, so whatever runs ends within moments, and the next key
// read unwinds the browser.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "platform/door/host_clock.h"
#include "platform/door/session_state.h"
#include "platform/wire/stop_signals.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// How often session_over looks at the connection between key reads.
constexpr std::chrono::milliseconds CONNECTION_LOOK_EVERY{10};
// How long the browser may work without a key poll before what it has
// drawn is sent (a message such as "Building viewer index file").
constexpr std::chrono::milliseconds BUSY_FLUSH_AFTER{100};

}  // namespace

// A poll() costs more than the reads of a tree scan or the viewer that ask,
// so the connection is looked at every CONNECTION_LOOK_EVERY at most. Keys
// waiting in the queue are no reason to look less often, so a hang-up
// behind a flood is seen as soon as any other.
bool look_at_connection()
{
    auto at = clock_now();
    if (at < session->next_connection_look)
        return false;
    session->next_connection_look = at + CONNECTION_LOOK_EVERY;
    return session->connection->relay(nullptr, 0, 0) < 0;
}

bool ended()
{
    return stop_signal() != 0 || session->connection->gone() ||
           time_left_due(session->time_left, clock_now()) == TimeDue::end;
}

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
    const auto active = std::max(session->input.last_input, session->active_at);
    switch (idle_due(session->idle, active, clock_now())) {
    case TimeDue::end:
        session->idle_ended = true;
        session_say("No key for a while: the session ends.");
        throw SessionEnded{};
    case TimeDue::warning:
        session->idle.warned_for = active;
        session_say("No key for a while: the session ends in a minute unless you press one.");
        break;
    case TimeDue::nothing: break;
    }
}

void flush_if_busy(SteadyClock::time_point at)
{
    if (at - session->busy_since < BUSY_FLUSH_AFTER)
        return;
    session->busy_since = at;
    if (encoder_changed(session->encoder))
        session_flush();
}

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

SteadyClock::time_point next_deadline(bool key_wait)
{
    auto at = SteadyClock::time_point::max();
    if (key_wait && session->time_seen < session->refresh_at)
        at = session->start + TIME_OF_DAY_UNIT * session->refresh_at;
    const TimeLeft& t = session->time_left;
    if (t.limited)
        at = std::min(at, t.warned ? t.end_at : t.warn_at);
    const IdleTimeout& idle = session->idle;
    if (idle.limited) {
        const auto active = std::max(session->input.last_input, session->active_at);
        at = std::min(at, idle.warned_for == active ? active + idle.length
                                                    : active + idle.length - idle.warn_before);
    }
    return at;
}

bool session_over()
{
    if (!session)
        return false;
    return ended() || look_at_connection();
}

void session_show_work()
{
    if (session)
        flush_if_busy(clock_now());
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

int16_t session_wait_key()
{
    try {
        int16_t key = 0;
        while (key == 0 && !session_over())
            key = LINUX_PLATFORM.read_key();
        return key;
    } catch (const SessionEnded&) {
        return 0;
    }
}
