#include "platform/wire/telnet_connection.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// How many reads of leftover input the host drops after a child.
constexpr int MAX_LEFTOVER_READS = 16;

}  // namespace

TelnetConnection::TelnetConnection(std::unique_ptr<FdConnection> inner, bool negotiate)
    : inner_(std::move(inner)), negotiate_(negotiate),
      pump_(
          *inner_,
          [this](const uint8_t* data, size_t size, std::string& keys) { return decode(data, size, keys); },
          [this](std::string_view bytes, std::string& wire) { telnet_.encode(bytes, wire); },
          [this] { return gone(); })
{
}

bool TelnetConnection::start(std::string& error)
{
    if (!inner_->start(error))
        return false;
    if (negotiate_)
        inner_->write_all(telnet_.start_negotiation());
    return true;
}

// Feeds the caller's bytes to the telnet layer and sends what the protocol
// owes the peer; false, and the caller counts as gone, after a violation.
bool TelnetConnection::decode(const uint8_t* data, size_t size, std::string& keys)
{
    std::string wire;
    bool ok = telnet_.feed({reinterpret_cast<const char*>(data), size}, keys, wire);
    if (!wire.empty())
        inner_->write_all(wire);
    if (!ok)
        gone_ = true;
    return ok;
}

// Decoding never lengthens the input (IAC IAC becomes one byte, a line end
// at most one Enter), so the keys fit where the raw bytes were read.
long TelnetConnection::read(uint8_t* buf, size_t size, int timeout_ms)
{
    if (gone())
        return -1;
    long got = inner_->read(buf, size, timeout_ms);
    if (got <= 0)
        return got;
    std::string keys;
    if (!decode(buf, static_cast<size_t>(got), keys))
        return -1;
    size_t n = std::min(keys.size(), static_cast<size_t>(got));
    std::memcpy(buf, keys.data(), n);
    return static_cast<long>(n);
}

bool TelnetConnection::write_all(std::string_view bytes)
{
    if (gone())
        return false;
    std::string wire;
    telnet_.encode(bytes, wire);
    return inner_->write_all(wire);
}

// The child gets a pipe each way, and the telnet layer goes binary for it.
ChildIo TelnetConnection::hand_over()
{
    if (!telnet_.binary_both_ways()) {
        std::string ask = telnet_.request_binary();
        if (!ask.empty())
            inner_->write_all(ask);
    }
    telnet_.set_binary_input(true);
    return pump_.start();
}

int TelnetConnection::relay(pollfd* extra, int count, int timeout_ms)
{
    if (gone())
        return -1;
    if (!pump_.running())
        return inner_->relay(extra, count, timeout_ms);
    return pump_.relay(extra, count, timeout_ms);
}

// Input left over (the receiver's last bytes, keys typed meanwhile) is
// dropped, but through the decoder, so a command cut in two is still
// understood and answered.
void TelnetConnection::take_back()
{
    if (pump_.running())
        pump_.end();
    telnet_.set_binary_input(false);
    uint8_t buf[4096];
    for (int i = 0; i < MAX_LEFTOVER_READS && !gone(); ++i) {
        long got = inner_->read(buf, sizeof buf, 0);
        if (got <= 0)
            break;
        std::string keys;
        decode(buf, static_cast<size_t>(got), keys);
    }
}

std::string TelnetConnection::broken_rule() const
{
    return violated() ? "the caller broke the telnet protocol; the session was ended" : "";
}
