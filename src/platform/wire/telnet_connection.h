// A telnet connection: the telnet layer (class Telnet) over the caller's
// descriptors.
//
// Keys are what Telnet::feed leaves of the caller's bytes, output goes out
// through Telnet::encode, and the protocol's own answers go straight to the
// wire. A protocol violation counts as the caller's going.
//
// A child program (sz) never gets the raw socket: it gets two pipes (see
// ChildPump). The child's output is encoded (0xFF doubled) towards the
// caller; the caller's input is decoded in binary mode (IAC commands
// removed, IAC IAC collapsed, no line end folding) towards the child.
// BINARY is asked for both ways when the transfer starts unless it is
// agreed already; the transfer goes on either way.
#pragma once

#include <memory>
#include <string>

#include "platform/wire/child_pump.h"
#include "platform/wire/connection.h"
#include "platform/wire/telnet.h"

class TelnetConnection : public Connection {
public:
    // negotiate: Varok owns the raw socket and opens the negotiation itself;
    // false when a BBS has negotiated with the caller already.
    TelnetConnection(std::unique_ptr<FdConnection> inner, bool negotiate);

    bool start(std::string& error) override;
    long read(uint8_t* buf, size_t size, int timeout_ms) override;
    bool write_all(std::string_view bytes) override;
    void set_write_deadline(std::chrono::steady_clock::time_point at) override
    {
        inner_->set_write_deadline(at);
    }
    bool gone() const override { return gone_ || inner_->gone(); }
    ChildIo hand_over() override;
    int relay(pollfd* extra, int count, int timeout_ms) override;
    void take_back() override;

    // True once the caller broke the telnet protocol.
    bool violated() const { return telnet_.violated(); }
    std::string broken_rule() const override;
    bool caller_cancelled() const override { return pump_.caller_cancelled(); }
    // True when BINARY is agreed both ways.
    bool binary_both_ways() const { return telnet_.binary_both_ways(); }

private:
    bool decode(const uint8_t* data, size_t size, std::string& keys);

    std::unique_ptr<FdConnection> inner_;
    Telnet telnet_;
    bool negotiate_;
    bool gone_ = false;
    ChildPump pump_;  // while a child runs
};
