// The telnet side of a door connection, over libtelnet.
//
// Input from the caller goes through feed(): every IAC command (two-byte
// commands, WILL/WONT/DO/DONT, SB ... IAC SE) is taken out wherever it falls,
// IAC IAC becomes one 0xFF, and in text mode CR, CR LF, CR NUL and a lone LF
// each become one Enter (13), also when the pair is split across two reads.
// In binary mode (a ZMODEM transfer) the bytes pass otherwise untouched.
// Output goes through encode(): 0xFF is doubled and nothing else changes,
// since what Varok sends is binary CP437 or UTF-8.
//
// The peer is untrusted. A COMPRESS2 start, a sub-negotiation too long for
// libtelnet's buffer (whose rest would leak into the keys) and any other
// warning or error libtelnet raises are a protocol violation: feed() returns
// false, nothing more is decoded or answered, and the session should end.
// No input byte is ever inflated.
//
// Negotiation follows RFC 1143 (libtelnet's Q method): Varok offers ECHO,
// SUPPRESS-GO-AHEAD and BINARY, asks for SUPPRESS-GO-AHEAD and BINARY, and
// refuses everything else once per request, so it never loops.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct telnet_t;
union telnet_event_t;

class Telnet {
public:
    Telnet();
    ~Telnet();
    Telnet(const Telnet&) = delete;
    Telnet& operator=(const Telnet&) = delete;

    // The bytes to send first when Varok owns the raw socket: WILL ECHO,
    // WILL SUPPRESS-GO-AHEAD, WILL BINARY, DO SUPPRESS-GO-AHEAD, DO BINARY.
    std::string start_negotiation();

    // The bytes that ask for BINARY both ways again, for a transfer; under
    // the Q method an option already agreed or already asked for sends
    // nothing, so asking twice never loops.
    std::string request_binary();

    // Decodes bytes from the caller. Keys are appended to keys; answers the
    // protocol owes the peer (refusals, confirmations) are appended to wire.
    // Returns false once the peer has broken the protocol, then and ever after.
    bool feed(std::string_view input, std::string& keys, std::string& wire);

    // Appends output for the caller to wire as it goes on the wire.
    void encode(std::string_view output, std::string& wire);

    // Binary input: IAC handling only, no Enter folding, for the bytes the
    // caller's ZMODEM receiver sends to sz.
    void set_binary_input(bool on);
    bool binary_input() const { return binary_input_; }

    // True when BINARY is agreed in both directions.
    bool binary_both_ways() const { return us_binary_ && him_binary_; }
    bool violated() const { return violated_; }

private:
    static void on_event(telnet_t* telnet, telnet_event_t* event, void* self);
    void on_data(const char* data, size_t size);
    void on_violation();

    telnet_t* telnet_ = nullptr;
    std::string* keys_ = nullptr;  // where decoded bytes go while feeding
    std::string* wire_ = nullptr;  // where bytes for the peer go; null after a violation
    bool violated_ = false;
    bool binary_input_ = false;
    bool after_cr_ = false;  // the last key was a CR, so LF or NUL next is part of it
    bool prev_iac_ = false;  // the last byte fed was 0xFF
    bool us_binary_ = false;
    bool him_binary_ = false;
};
