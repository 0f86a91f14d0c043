// The download server's settings: its command line, and the settings file
// it shares with the door. From that file it takes the drives, the hidden
// names, the log and the spool as the door has them, and its own limits
// from the [varok-web] section; the command line overrides the file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct WebOptions {
    std::string listen = "127.0.0.1:8088";
    std::string spool = "/var/spool/varok";
    std::string log_file;  // empty: standard error
    std::string config_file;
    std::vector<std::pair<char, std::string>> drives;
    std::vector<std::string> hide;

    // The bounds that keep one client, or a thousand, from taking the
    // server: connections at once in all and from one address, the bytes a
    // request's header may take, the seconds a client has to send a whole
    // header, the seconds a connection may sit idle, and how many times
    // over each file of a ticket may be sent in all.
    unsigned max_connections = 1024;
    unsigned max_per_address = 32;
    uint64_t header_bytes = 16 << 10;
    unsigned header_seconds = 10;
    unsigned idle_seconds = 60;
    unsigned downloads_per_ticket = 5;
    unsigned sweep_seconds = 600;  // how often expired tickets are swept
    // The reverse proxy's address (numeric, as the server sees it): from it
    // alone the last address of X-Forwarded-For is taken as the client's,
    // for the log. Empty: the header is never read.
    std::string trusted_proxy;
};

enum class WebParse { run, exit_ok, exit_usage };

// Fills options from argv and the file --config names; prints --help or
// --version, or the reason a setting is wrong on standard error.
WebParse parse_web_options(int argc, char** argv, WebOptions& options);

// Splits "ADDR:PORT" ("127.0.0.1:8088", "[::1]:8088", ":8088" for every
// address); false when it is not one.
bool split_listen(const std::string& text, std::string& address, uint16_t& port);
