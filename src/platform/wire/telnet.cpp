#include "platform/wire/telnet.h"

#include <cstdint>
#include <new>

// libtelnet's header uses size_t without including its definition.
#include <cstddef>
#include <libtelnet.h>

namespace {

// What Varok agrees to: it echoes and suppresses go-ahead itself, and carries
// binary both ways; the caller may suppress go-ahead and send binary, but its
// echo is refused (the caller would see every key twice).
const telnet_telopt_t OPTIONS[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

const uint8_t IAC = 0xFF;

}  // namespace

Telnet::Telnet()
{
    telnet_ = telnet_init(OPTIONS, &Telnet::on_event, 0, this);
    if (!telnet_)
        throw std::bad_alloc();
}

Telnet::~Telnet() { telnet_free(telnet_); }

std::string Telnet::start_negotiation()
{
    std::string wire;
    wire_ = &wire;
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    wire_ = nullptr;
    return wire;
}

std::string Telnet::request_binary()
{
    std::string wire;
    if (violated_)
        return wire;
    wire_ = &wire;
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    wire_ = nullptr;
    return wire;
}

// libtelnet turns on inflation (COMPRESS2) only at the byte after an IAC
// inside a sub-negotiation, and then inflates whatever is left of the buffer
// it was given. Each piece handed to it therefore ends at the byte after an
// IAC, so when that happens nothing is left to inflate, and the violation is
// seen before the next piece.
bool Telnet::feed(std::string_view input, std::string& keys, std::string& wire)
{
    if (violated_)
        return false;
    keys_ = &keys;
    wire_ = &wire;
    size_t start = 0;
    for (size_t i = 0; i < input.size() && !violated_; ++i) {
        bool after_iac = prev_iac_;
        prev_iac_ = static_cast<uint8_t>(input[i]) == IAC;
        if (!after_iac && i + 1 < input.size())
            continue;
        telnet_recv(telnet_, input.data() + start, i + 1 - start);
        start = i + 1;
    }
    keys_ = nullptr;
    wire_ = nullptr;
    return !violated_;
}

void Telnet::encode(std::string_view output, std::string& wire)
{
    wire_ = &wire;
    telnet_send(telnet_, output.data(), output.size());
    wire_ = nullptr;
}

void Telnet::set_binary_input(bool on)
{
    binary_input_ = on;
    after_cr_ = false;
}

// Text mode folds the line ends a terminal may send into one Enter (13); a
// CR is delivered at once, and an LF or NUL right after it, in this read or
// the next, is taken as its second half.
void Telnet::on_data(const char* data, size_t size)
{
    if (!keys_)
        return;
    if (binary_input_) {
        keys_->append(data, size);
        return;
    }
    for (size_t i = 0; i < size; ++i) {
        char c = data[i];
        bool second_half = after_cr_ && (c == '\n' || c == '\0');
        after_cr_ = c == '\r';
        if (!second_half)
            keys_->push_back(c == '\n' ? '\r' : c);
    }
}

// Nothing after a violation is decoded or answered.
void Telnet::on_violation()
{
    violated_ = true;
    keys_ = nullptr;
    wire_ = nullptr;
}

// libtelnet never fills in error.errcode, so only the event type is trusted:
// every warning and error is a violation, and so is COMPRESS2, which a peer
// can switch on whatever the option table says. A well-behaved client raises
// none of them.
void Telnet::on_event(telnet_t*, telnet_event_t* event, void* user)
{
    auto* self = static_cast<Telnet*>(user);
    switch (event->type) {
    case TELNET_EV_DATA: self->on_data(event->data.buffer, event->data.size); break;
    case TELNET_EV_SEND:
        if (self->wire_)
            self->wire_->append(event->data.buffer, event->data.size);
        break;
    case TELNET_EV_DO:
    case TELNET_EV_DONT:
        if (event->neg.telopt == TELNET_TELOPT_BINARY)
            self->us_binary_ = event->type == TELNET_EV_DO;
        break;
    case TELNET_EV_WILL:
    case TELNET_EV_WONT:
        if (event->neg.telopt == TELNET_TELOPT_BINARY)
            self->him_binary_ = event->type == TELNET_EV_WILL;
        break;
    case TELNET_EV_COMPRESS:
    case TELNET_EV_WARNING:
    case TELNET_EV_ERROR: self->on_violation(); break;
    default: break;
    }
}
