// The caller's byte stream, whatever carries it.
//
// A connection reads with a time-out through poll(), writes every byte it is
// given, and reports the caller's going (end of input, EIO, EPIPE, POLLHUP,
// POLLERR, a peer's shutdown) as -1 or false from then on. A stop signal
// wakes a waiting read or write. Layers such as telnet wrap another
// connection; the host sees only this interface.
//
// No write waits without end: while Varok has the stream its output is
// non-blocking, and a caller who takes no byte for the stall limit, or none
// more once the write deadline (the end of the caller's time) has passed,
// counts as gone, as after a hang-up.
//
// While a child program has the stream, relay() is the only wait: it never
// reads what the child reads, it notices the caller's going from the
// descriptors' hang-up state alone, and a layer that must carry the child's
// bytes (telnet) does so inside it.
#pragma once

#include <poll.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/wire/terminal.h"

// The descriptors a child program reads the caller from and writes to.
struct ChildIo {
    int in_fd;
    int out_fd;
    // The caller's own descriptor where it differs from both (a telnet
    // connection relays the child through pipes); the child's standard
    // error must not reach it.
    int caller_fd = -1;
};

// How a wait for a child program ended.
enum class ChildWait {
    ended,             // child_fd became readable: the child has exited
    cancelled,         // cancel_fd became readable
    timed_out,         // timeout_ms passed without either
    session_over,      // the session is over; the child should be stopped
    caller_cancelled,  // the caller typed the cancel (see Connection::caller_cancelled)
};

// Ctrl-X in a row that cancel a transfer, as the caller is told: a ZMODEM
// receiver's own cancel sends more, and lrzsz's sz takes only eight.
constexpr int CANCEL_CTRL_X = 5;

class Connection {
public:
    virtual ~Connection() = default;

    // Takes the stream over (raw mode on a terminal); false with a message.
    virtual bool start(std::string& error) = 0;
    // Waits at most timeout_ms (0: not at all, -1: until input, a signal or
    // the caller's going) for input and reads what has
    // arrived, at most size bytes. Returns the count, 0 when nothing came in
    // time or a signal interrupted, -1 once the caller has gone.
    virtual long read(uint8_t* buf, size_t size, int timeout_ms) = 0;
    // Writes every byte; false once the caller has gone (also for a caller
    // who stopped taking bytes, see above) or when a stop signal interrupted
    // a write that could not go on.
    virtual bool write_all(std::string_view bytes) = 0;
    // From this time on a write gives up as soon as the caller takes no
    // more (the end of the caller's time); until it is set there is none.
    virtual void set_write_deadline(std::chrono::steady_clock::time_point at) = 0;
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
    // Why the caller's side was cut off for breaking a rule of the layer
    // (a telnet protocol violation), for the sysop; empty otherwise.
    virtual std::string broken_rule() const { return {}; }
    // True once the raw bytes read held a telnet negotiation (IAC and WILL,
    // WONT, DO or DONT): the connection speaks telnet, whether or not a
    // layer takes care of it.
    virtual bool telnet_seen() const { return false; }
    // True once the caller has sent CANCEL_CTRL_X Ctrl-X in a row to the
    // child the connection relays to, since it was handed over. A layer
    // that hands the child its own descriptors sees nothing and says no.
    virtual bool caller_cancelled() const { return false; }
};

// The most extra descriptors relay() watches at once.
constexpr int MAX_RELAY_EXTRA = 4;

// A connection on a pair of descriptors (standard input and output, or one
// socket twice), in raw mode when the input is a terminal. The output is
// non-blocking from start() on, blocking again while a child has it, and
// its own flags come back when the connection goes; likewise a terminal's
// mode, which a child gets without its suspend keys, and its main screen.
class FdConnection : public Connection {
public:
    // keep_interrupt: on a terminal, Ctrl-C still raises SIGINT.
    // alternate_screen: on a terminal, the session has its alternate screen.
    FdConnection(int in_fd, int out_fd, bool keep_interrupt, bool alternate_screen = false);
    ~FdConnection() override;
    FdConnection(const FdConnection&) = delete;
    FdConnection& operator=(const FdConnection&) = delete;

    bool start(std::string& error) override;
    long read(uint8_t* buf, size_t size, int timeout_ms) override;
    bool write_all(std::string_view bytes) override;
    void set_write_deadline(std::chrono::steady_clock::time_point at) override { deadline_ = at; }
    bool gone() const override { return gone_; }
    ChildIo hand_over() override;
    int relay(pollfd* extra, int count, int timeout_ms) override;
    void take_back() override;
    bool telnet_seen() const override { return telnet_seen_; }

    // The descriptor the caller's bytes arrive on, for a layer's own poll().
    int input_fd() const { return in_fd_; }
    // True when the input is a terminal, kept in raw mode.
    bool is_terminal() const { return terminal_.has_value(); }

private:
    enum class WriteWait { again, stopped, given_up };
    WriteWait wait_writable(std::chrono::steady_clock::time_point stalled_at);
    void child_terminal_mode();
    void end_child_terminal_mode();
    void drain_input();
    void note_telnet(const uint8_t* bytes, size_t count);

    int in_fd_;
    int out_fd_;
    bool gone_ = false;
    bool telnet_seen_ = false;
    bool after_iac_ = false;  // the last byte read was an IAC
    std::optional<RawTerminal> terminal_;
    std::optional<termios> own_mode_;  // the terminal's mode, while a child has it
    int own_out_flags_ = -1;           // the output's file status flags before start()
    int saved_in_flags_ = -1;          // file status flags while a child has the stream
    int saved_out_flags_ = -1;
    std::chrono::milliseconds stall_limit_;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
};

// How long a write waits for a caller who takes no byte before the caller
// counts as gone: 60 s, or VAROK_TEST_STALL_MS milliseconds in a test build
// (VAROK_TEST_HOOKS), for tests, which cannot wait a minute for a stalled
// peer.
std::chrono::milliseconds write_stall_limit();

// Standard input and output for a person at this terminal, which must be a
// terminal of at least 80 x 25, on its alternate screen when asked; null
// with a message for people otherwise.
std::unique_ptr<Connection> open_local_connection(bool alternate_screen, std::string& error);

// True when fd is an open stream socket (fstat and SO_TYPE agree).
bool is_stream_socket(int fd);

// A door's descriptors: the socket that handle names when it is an open
// stream socket, else standard input and output. TCP keepalive and a user
// time-out are set on a socket, so a caller that vanished without a word is
// noticed, whether the line is quiet or has data waiting for him.
std::unique_ptr<FdConnection> open_door_descriptors(int handle);
