#include "platform/wire/terminal_door.h"

#include <utility>

TerminalDoorConnection::TerminalDoorConnection(std::unique_ptr<FdConnection> inner)
    : inner_(std::move(inner)),
      pump_(
          *inner_,
          [](const uint8_t* data, size_t size, std::string& for_child) {
              for_child.append(reinterpret_cast<const char*>(data), size);
              return true;
          },
          [](std::string_view bytes, std::string& wire) { wire.append(bytes); }, [this] { return gone(); })
{
}

int TerminalDoorConnection::relay(pollfd* extra, int count, int timeout_ms)
{
    if (!pump_.running())
        return inner_->relay(extra, count, timeout_ms);
    return pump_.relay(extra, count, timeout_ms);
}

// The terminal never left raw mode; what the child left unread is dropped.
void TerminalDoorConnection::take_back()
{
    if (pump_.running())
        pump_.end();
    inner_->take_back();
}
