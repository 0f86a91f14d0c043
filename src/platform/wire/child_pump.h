// A child program's stream, relayed through two pipes.
//
// A layer that must not hand the caller's descriptors to a child (telnet,
// which has to encode and decode what passes; a terminal that must stay in
// raw mode) gives the child a pipe each way instead, and while the child
// runs relay() pumps between them and the caller. What the caller sends goes
// through the layer's decode towards the child, what the child writes through
// its encode towards the caller. Nothing blocks on the child: its pipes are
// non-blocking, and what the child has not taken yet is held here, up to a
// bound beyond which the caller is not read. The child's output goes to the
// caller through the inner connection's write, so a caller who stops taking
// it is given up after the same stall limit or deadline as the host's own
// output. The caller's decoded bytes are counted for Ctrl-X in a row on
// the way (Connection::caller_cancelled).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"
#include "platform/wire/connection.h"

class ChildPump {
public:
    // The caller's bytes for the child; false when the caller counts as gone.
    using Decode = std::function<bool(const uint8_t* data, size_t size, std::string& for_child)>;
    // The child's bytes for the wire.
    using Encode = std::function<void(std::string_view bytes, std::string& wire)>;
    // True once the layer counts the caller as gone.
    using Gone = std::function<bool()>;

    ChildPump(FdConnection& inner, Decode decode, Encode encode, Gone gone);

    // The pipes for a child: {-1, -1} when they cannot be made.
    ChildIo start();
    bool running() const { return pumping_; }
    bool caller_cancelled() const { return cancelled_; }
    // One round of the pump, as Connection::relay.
    int relay(pollfd* extra, int count, int timeout_ms);
    // After the child: what it wrote before it ended still reaches the
    // caller, then the pipes are closed.
    void end();

private:
    void from_caller();
    void from_child();
    void to_child();
    void drain_child_output();

    FdConnection& inner_;
    Decode decode_;
    Encode encode_;
    Gone gone_;
    bool pumping_ = false;
    UniqueFd child_in_;      // the child's standard input (read end)
    UniqueFd child_out_;     // the child's standard output (write end)
    UniqueFd to_child_;      // our end of the child's input, non-blocking
    UniqueFd from_child_;    // our end of the child's output, non-blocking
    std::string for_child_;  // decoded caller bytes the child has not taken
    int ctrl_x_run_ = 0;     // Ctrl-X in a row from the caller, up to CANCEL_CTRL_X
    bool cancelled_ = false;
};
