// The caller's byte stream, whatever carries it.
//
// A connection reads with a time-out through poll(), writes every byte it is
// given, and reports the caller's going (end of input, EIO, EPIPE, POLLHUP,
// POLLERR, a peer's shutdown) as -1 or false from then on. A stop signal
// wakes a waiting read or write. Layers such as telnet wrap another
// connection; the host sees only this interface.
//
// While a child program has the stream, relay() is the only wait: it never
// reads what the child reads, it notices the caller's going from the
// descriptors' hang-up state alone, and a layer that must carry the child's
// bytes (telnet) does so inside it.
#pragma once

#include <poll.h>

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
    // Waits at most timeout_ms (-1: no limit) until one of the count extra
    // descriptors is ready (their revents are filled in), relaying a child's
    // bytes meanwhile where the layer must. Returns how many extra
    // descriptors are ready, 0 after the time-out or a signal, -1 once the
    // caller has gone. Used while a child runs and for the host's pauses.
    virtual int relay(pollfd* extra, int count, int timeout_ms) = 0;
    // After the child: raw mode again, input the child left is dropped.
    virtual void take_back() = 0;
};

// The most extra descriptors relay() watches at once.
constexpr int MAX_RELAY_EXTRA = 4;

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
    int relay(pollfd* extra, int count, int timeout_ms) override;
    void take_back() override;

    // The descriptor the caller's bytes arrive on, for a layer's own poll().
    int input_fd() const { return in_fd_; }

private:
    void drain_input();

    int in_fd_;
    int out_fd_;
    bool gone_ = false;
    std::optional<RawTerminal> terminal_;
    int saved_in_flags_ = -1;  // file status flags while a child has the stream
    int saved_out_flags_ = -1;
};

// Standard input and output as the caller's connection. local: a person at
// this terminal, so standard input must be a terminal of at least 80 x 25;
// null with a message for people otherwise.
std::unique_ptr<Connection> open_stdio_connection(bool local, std::string& error);

// True when fd is an open stream socket (fstat and SO_TYPE agree).
bool is_stream_socket(int fd);

// A door's descriptors: the socket that handle names when it is an open
// stream socket, else standard input and output. TCP keepalive is switched
// on for a socket, so a caller that vanished without a word is noticed.
std::unique_ptr<FdConnection> open_door_descriptors(int handle);
