// The caller's byte stream, whatever carries it.
//
// A connection reads with a time-out through poll(), writes every byte it is
// given, and reports the caller's going (end of input, EIO, EPIPE, POLLHUP,
// POLLERR) as -1 or false from then on. A stop signal wakes a waiting read
// or write. Layers such as telnet wrap another connection; the host sees
// only this interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/session.h"
#include "platform/terminal.h"

class Connection {
public:
    virtual ~Connection() = default;

    // Takes the stream over (raw mode on a terminal); false with a message.
    virtual bool start(std::string& error) = 0;
    // Waits at most timeout_ms (0: not at all) for input and reads what has
    // arrived, at most size bytes. Returns the count, 0 when nothing came in
    // time or a signal interrupted, -1 once the caller has gone.
    virtual long read(uint8_t* buf, size_t size, int timeout_ms) = 0;
    // Writes every byte; false once the caller has gone or when a stop
    // signal interrupted a write that could not go on.
    virtual bool write_all(std::string_view bytes) = 0;
    // True once a read or write has seen the caller go.
    virtual bool gone() const = 0;
    // The stream for a child program: a terminal gets its own mode back.
    virtual ChildIo hand_over() = 0;
    // After the child: raw mode again, input the child left is dropped.
    virtual void take_back() = 0;
};

// A connection on a pair of descriptors (standard input and output, or one
// socket twice), in raw mode when the input is a terminal.
class FdConnection : public Connection {
public:
    // keep_interrupt: on a terminal, Ctrl-C still raises SIGINT.
    FdConnection(int in_fd, int out_fd, bool keep_interrupt);

    bool start(std::string& error) override;
    long read(uint8_t* buf, size_t size, int timeout_ms) override;
    bool write_all(std::string_view bytes) override;
    bool gone() const override { return gone_; }
    ChildIo hand_over() override;
    void take_back() override;

private:
    void drain_input();

    int in_fd_;
    int out_fd_;
    bool gone_ = false;
    std::optional<RawTerminal> terminal_;
};

// Standard input and output as the caller's connection. local: a person at
// this terminal, so standard input must be a terminal of at least 80 x 25;
// null with a message for people otherwise.
std::unique_ptr<Connection> open_stdio_connection(bool local, std::string& error);
