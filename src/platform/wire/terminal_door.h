// A door whose line the host relays itself: the caller relayed by a BBS
// through a pseudo-terminal, which Varok keeps in raw mode from start to
// end, or a plain stream (standard input and output, a socket) without
// telnet. Relayed, the caller's Ctrl-X are counted on their way to the
// child, so that the cancel the caller is told of works in every door mode.
//
// A child program (sz) gets two pipes (see ChildPump), never the terminal
// itself: handing it over would put the terminal back in its own cooked
// mode while the child starts and after it ends, so the caller's bytes would
// be echoed back and line ends rewritten, and sz flushes its terminal when
// it exits, which throws away its last frames ("OO") before a BBS that reads
// the other side in its own time has seen them. Through the pipes every byte
// passes unchanged both ways.
#pragma once

#include <memory>
#include <string>

#include "platform/wire/child_pump.h"
#include "platform/wire/connection.h"

class TerminalDoorConnection : public Connection {
public:
    explicit TerminalDoorConnection(std::unique_ptr<FdConnection> inner);

    bool start(std::string& error) override { return inner_->start(error); }
    long read(uint8_t* buf, size_t size, int timeout_ms) override
    {
        return inner_->read(buf, size, timeout_ms);
    }
    bool write_all(std::string_view bytes) override { return inner_->write_all(bytes); }
    void set_write_deadline(std::chrono::steady_clock::time_point at) override
    {
        inner_->set_write_deadline(at);
    }
    bool gone() const override { return inner_->gone(); }
    bool telnet_seen() const override { return inner_->telnet_seen(); }
    ChildIo hand_over() override { return pump_.start(); }
    int relay(pollfd* extra, int count, int timeout_ms) override;
    void take_back() override;
    bool caller_cancelled() const override { return pump_.caller_cancelled(); }

private:
    std::unique_ptr<FdConnection> inner_;
    ChildPump pump_;  // while a child runs
};
