#include "platform/wire/child_pump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

// Decoded caller bytes held for a child that is slow to read them; beyond
// this the caller is not read until the child has caught up.
constexpr size_t MAX_HELD = 64 * 1024;
// How much of what the child wrote before it ended is still sent on; a
// program it left behind could go on writing for ever.
constexpr int MAX_DRAIN_READS = 64;

bool set_nonblocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

ChildPump::ChildPump(FdConnection& inner, Decode decode, Encode encode, Gone gone)
    : inner_(inner), decode_(std::move(decode)), encode_(std::move(encode)), gone_(std::move(gone))
{
}

ChildIo ChildPump::start()
{
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return ChildIo{-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return ChildIo{-1, -1};
    }
    child_in_.reset(in[0]);
    to_child_.reset(in[1]);
    from_child_.reset(out[0]);
    child_out_.reset(out[1]);
    set_nonblocking(to_child_.get());
    set_nonblocking(from_child_.get());
    for_child_.clear();
    ctrl_x_run_ = 0;
    cancelled_ = false;
    pumping_ = true;
    return ChildIo{child_in_.get(), child_out_.get(), inner_.input_fd()};
}

// One round of the pump: the caller is read only while the child has room,
// a pipe at its end is no longer watched, and nothing is ever polled that
// cannot make progress, so the loop around this never spins.
int ChildPump::relay(pollfd* extra, int count, int timeout_ms)
{
    if (gone_())
        return -1;
    // Whoever waits here has started the child, which holds its own copies.
    child_in_.reset();
    child_out_.reset();
    bool room = for_child_.size() < MAX_HELD;
    pollfd fds[3 + MAX_RELAY_EXTRA];
    fds[0] = {inner_.input_fd(), static_cast<short>(room ? POLLIN | POLLRDHUP : POLLRDHUP), 0};
    fds[1] = {from_child_.get(), POLLIN, 0};
    fds[2] = {for_child_.empty() ? -1 : to_child_.get(), POLLOUT, 0};
    for (int i = 0; i < count; ++i)
        fds[3 + i] = extra[i];
    if (poll(fds, static_cast<nfds_t>(3 + count), timeout_ms) <= 0)
        return 0;
    if (fds[0].revents)
        from_caller();
    if (fds[1].revents && !gone_())
        from_child();
    if (fds[2].revents && !gone_())
        to_child();
    if (gone_())
        return -1;
    int ready = 0;
    for (int i = 0; i < count; ++i) {
        extra[i].revents = fds[3 + i].revents;
        ready += extra[i].revents != 0;
    }
    return ready;
}

void ChildPump::from_caller()
{
    uint8_t buf[4096];
    long got = inner_.read(buf, sizeof buf, 0);
    if (got <= 0)
        return;  // nothing after all, or the caller has gone
    std::string bytes;
    if (!decode_(buf, static_cast<size_t>(got), bytes))
        return;
    constexpr char CTRL_X = 0x18;
    for (char ch : bytes) {
        ctrl_x_run_ = ch == CTRL_X ? ctrl_x_run_ + 1 : 0;
        cancelled_ = cancelled_ || ctrl_x_run_ >= CANCEL_CTRL_X;
    }
    if (to_child_.valid())
        for_child_ += bytes;
    to_child();
}

void ChildPump::to_child()
{
    while (!for_child_.empty() && to_child_.valid()) {
        ssize_t n = ::write(to_child_.get(), for_child_.data(), for_child_.size());
        if (n > 0) {
            for_child_.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        // The child closed its input: the caller's bytes have nowhere to go.
        to_child_.reset();
        for_child_.clear();
    }
}

void ChildPump::from_child()
{
    char buf[16384];
    ssize_t n = ::read(from_child_.get(), buf, sizeof buf);
    if (n > 0) {
        std::string wire;
        encode_({buf, static_cast<size_t>(n)}, wire);
        inner_.write_all(wire);
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    from_child_.reset();  // the end of the child's output
}

// Whatever the child wrote before it ended still reaches the caller (sz's
// last frames, or the cancel it sends when it is stopped).
void ChildPump::drain_child_output()
{
    char buf[16384];
    for (int i = 0; i < MAX_DRAIN_READS && from_child_.valid() && !gone_(); ++i) {
        ssize_t n = ::read(from_child_.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        std::string wire;
        encode_({buf, static_cast<size_t>(n)}, wire);
        inner_.write_all(wire);
    }
}

void ChildPump::end()
{
    drain_child_output();
    child_in_.reset();
    child_out_.reset();
    to_child_.reset();
    from_child_.reset();
    for_child_.clear();
    pumping_ = false;
}
