// A child program on the caller's line: handed over with the cursor parked
// on row 25, watched while it runs, taken back, and what the caller's side
// still sends afterwards dropped so that none of it turns into keys.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "platform/door/session_state.h"
#include "platform/wire/stop_signals.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// After a download command, what the caller's side still sends is dropped
// until it has been quiet this long, or at most for LINE_DRAIN_MOST.
constexpr std::chrono::milliseconds LINE_QUIET{300};
constexpr std::chrono::milliseconds LINE_DRAIN_MOST{2000};

}  // namespace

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
    const EncoderCursor browser = encoder_save_cursor(e);
    encoder_goto(e, 1, 25);
    session_flush();
    encoder_restore_cursor(e, browser);
    return session->connection->hand_over();
}

// Row 25 is painted again with the rest: blank, unless a message is on it.
void session_take_back()
{
    session->connection->take_back();
    key_reader_forget(session->input);
    encoder_invalidate(session->encoder);
    if (!encoder_cell_drawn(session->encoder, 1, 25))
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
    key_reader_forget(session->input);
}
