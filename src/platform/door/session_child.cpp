// A child program on the caller's line: handed over with the cursor parked
// on row 25, watched while it runs, taken back, and what the caller's side
// still sends afterwards read for ZMODEM frames, so that none of them
// turns into keys.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "platform/door/session_state.h"
#include "platform/wire/stop_signals.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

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
        if (session->connection->caller_cancelled())
            return ChildWait::caller_cancelled;
    }
}

// The cursor waits on row 24, which the browser's wait message leaves
// blank, while the child has the line: what it prints (sz's opening, "rz" and a header, on a terminal
// without ZMODEM) lands there, never in the frame nor over the host's
// message on row 25, which says what to do meanwhile. The whole screen is
// sent again after the child; the browser's own cursor comes back with the
// next flush.
ChildIo session_hand_over()
{
    Encoder& e = session->encoder;
    const EncoderCursor browser = encoder_save_cursor(e);
    encoder_goto(e, 1, 24);
    session_flush();
    encoder_restore_cursor(e, browser);
    return session->connection->hand_over();
}

// Row 25 is painted again with the rest: blank, unless a message is on it.
void session_take_back()
{
    session->connection->take_back();
    session->active_at = clock_now();
    key_reader_forget(session->input);
    encoder_invalidate(session->encoder);
    if (!encoder_cell_drawn(session->encoder, 1, 25))
        paint_status_row("", BLANK_COLOR);
}

void session_watch_line()
{
    if (session)
        key_reader_watch_frames(session->input, std::chrono::seconds(session->options.frame_quiet_seconds));
}

bool session_cancel_key()
{
    if (!session || ended())
        return false;
    uint8_t buf[256];
    long got = session->connection->read(buf, sizeof buf, 0);
    for (long i = 0; i < got; ++i) {
        if (buf[i] == 0x1B || buf[i] == 0x18)
            return true;
    }
    return false;
}
