// The download server's command line and its part of the settings file.
#include "platform/web/web_options.h"

#include <arpa/inet.h>
#include <getopt.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/door/options.h"

namespace {

constexpr const char* USAGE =
    "usage: varok-web [OPTIONS]\n"
    "Serve the downloads that Varok's callers chose to take by link: only the\n"
    "tickets the door wrote into the spool, each file as it was checked.\n"
    "\n"
    "  --listen ADDR:PORT     where to listen (default 127.0.0.1:8088, for a reverse\n"
    "                         proxy; [::1]:8088 for IPv6, :8088 for every address)\n"
    "  --spool DIR            the folder the door writes tickets into (default\n"
    "                         /var/spool/varok, or web-spool in the settings file)\n"
    "  --log FILE             append one line per file sent or refused (default:\n"
    "                         standard error, or log in the settings file)\n"
    "  --config FILE          the door's settings file: its drives, hidden names,\n"
    "                         log and spool, and the [varok-web] section's settings\n"
    "  --max-connections N    connections at once (default 1024)\n"
    "  --max-per-address N    connections at once from one address (default 32)\n"
    "  --header-size SIZE     the most a request's header may take (default 16K)\n"
    "  --header-timeout SEC   seconds a client has to send its request (default 10)\n"
    "  --idle-timeout SEC     seconds a connection may send and take nothing\n"
    "                         (default 60)\n"
    "  --downloads-per-ticket N\n"
    "                         times over each file of a ticket may be sent\n"
    "                         (default 5)\n"
    "  --trusted-proxy ADDR   the reverse proxy's address: the log takes the\n"
    "                         client's from its X-Forwarded-For (default none)\n"
    "  -h, --help             show this help\n"
    "  --version              show the version\n"
    "\n"
    "Only GET /t/ID (the ticket's page), GET /t/ID/N/NAME (its files, with Range),\n"
    "GET /t/ID/all/TAGLIST.ZIP and GET /healthz answer; anything else is 404.\n"
    "exit status: 0 after SIGTERM or SIGINT; 1 when it cannot serve; 2 for bad\n"
    "options.\n";

enum Id {
    OPT_LISTEN = 256,
    OPT_SPOOL,
    OPT_LOG,
    OPT_CONFIG,
    OPT_MAX_CONNECTIONS,
    OPT_MAX_PER_ADDRESS,
    OPT_HEADER_SIZE,
    OPT_HEADER_TIMEOUT,
    OPT_IDLE_TIMEOUT,
    OPT_DOWNLOADS_PER_TICKET,
    OPT_TRUSTED_PROXY,
    OPT_VERSION,
};

const option LONG_OPTIONS[] = {
    {"listen", required_argument, nullptr, OPT_LISTEN},
    {"spool", required_argument, nullptr, OPT_SPOOL},
    {"log", required_argument, nullptr, OPT_LOG},
    {"config", required_argument, nullptr, OPT_CONFIG},
    {"max-connections", required_argument, nullptr, OPT_MAX_CONNECTIONS},
    {"max-per-address", required_argument, nullptr, OPT_MAX_PER_ADDRESS},
    {"header-size", required_argument, nullptr, OPT_HEADER_SIZE},
    {"header-timeout", required_argument, nullptr, OPT_HEADER_TIMEOUT},
    {"idle-timeout", required_argument, nullptr, OPT_IDLE_TIMEOUT},
    {"downloads-per-ticket", required_argument, nullptr, OPT_DOWNLOADS_PER_TICKET},
    {"trusted-proxy", required_argument, nullptr, OPT_TRUSTED_PROXY},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OPT_VERSION},
    {nullptr, 0, nullptr, 0},
};

bool whole(const std::string& value, unsigned least, unsigned most, unsigned& out, std::string& error)
{
    unsigned n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size() || n < least || n > most) {
        error = "expected a whole number from " + std::to_string(least) + " to " + std::to_string(most) +
                ", not '" + value + "'";
        return false;
    }
    out = n;
    return true;
}

bool size_value(const std::string& value, uint64_t& out, std::string& error)
{
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    std::string_view suffix(end, static_cast<size_t>(value.data() + value.size() - end));
    int shift = suffix.empty()                   ? 0
                : suffix == "K" || suffix == "k" ? 10
                : suffix == "M" || suffix == "m" ? 20
                                                 : -1;
    if (ec != std::errc() || end == value.data() || shift < 0 || n > (uint64_t{1} << 30) >> shift ||
        (n << shift) < 1024) {
        error = "expected a size from 1K to 1G such as 16K, not '" + value + "'";
        return false;
    }
    out = n << shift;
    return true;
}

// One of the server's own settings, by its name on the command line and
// in the [varok-web] section alike.
bool apply(WebOptions& o, std::string_view name, const std::string& value, std::string& error)
{
    if (name == "listen") {
        std::string address;
        uint16_t port = 0;
        if (!split_listen(value, address, port)) {
            error = "expected ADDR:PORT such as 127.0.0.1:8088, not '" + value + "'";
            return false;
        }
        o.listen = value;
        return true;
    }
    if (name == "spool" || name == "log") {
        if (value.empty()) {
            error = "expected a path, not an empty value";
            return false;
        }
        (name == "spool" ? o.spool : o.log_file) = value;
        return true;
    }
    if (name == "max-connections")
        return whole(value, 1, 100000, o.max_connections, error);
    if (name == "max-per-address")
        return whole(value, 1, 100000, o.max_per_address, error);
    if (name == "header-size")
        return size_value(value, o.header_bytes, error);
    if (name == "header-timeout")
        return whole(value, 1, 3600, o.header_seconds, error);
    if (name == "idle-timeout")
        return whole(value, 1, 86400, o.idle_seconds, error);
    if (name == "downloads-per-ticket")
        return whole(value, 1, 1000, o.downloads_per_ticket, error);
    if (name == "trusted-proxy") {
        unsigned char address[16];
        if (inet_pton(AF_INET, value.c_str(), address) != 1 &&
            inet_pton(AF_INET6, value.c_str(), address) != 1) {
            error = "expected a numeric IPv4 or IPv6 address such as 127.0.0.1, not '" + value + "'";
            return false;
        }
        o.trusted_proxy = value;
        return true;
    }
    error = "unknown setting '" + std::string(name) + "'";
    return false;
}

const char* name_of(int id)
{
    for (const option* o = LONG_OPTIONS; o->name; ++o)
        if (o->val == id)
            return o->name;
    return "?";
}

}  // namespace

bool split_listen(const std::string& text, std::string& address, uint16_t& port)
{
    size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    address = text.substr(0, colon);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    else if (address.find(':') != std::string::npos)
        return false;  // an IPv6 address goes in brackets
    std::string p = text.substr(colon + 1);
    unsigned n = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), n);
    if (ec != std::errc() || end != p.data() + p.size() || p.empty() || n > 65535)
        return false;
    port = static_cast<uint16_t>(n);
    return true;
}

WebParse parse_web_options(int argc, char** argv, WebOptions& o)
{
    o = WebOptions{};
    opterr = 0;
    optind = 0;
    int id;
    while ((id = getopt_long(argc, argv, ":h", LONG_OPTIONS, nullptr)) != -1) {
        if (id == 'h') {
            std::fputs(USAGE, stdout);
            return WebParse::exit_ok;
        }
        if (id == OPT_VERSION) {
            std::puts("varok-web 1.0");
            return WebParse::exit_ok;
        }
        if (id == OPT_CONFIG)
            o.config_file = optarg;
    }
    if (!o.config_file.empty()) {
        Options door;
        WebSettingHandler web = [&](const std::string& name, const std::string& value, std::string& error) {
            // The spool and the log are the door's settings, shared.
            if (name == "spool" || name == "log") {
                error = "'" + name + "' belongs in [varok] (web-spool, log), shared with the door";
                return false;
            }
            return apply(o, name, value, error);
        };
        if (!read_settings_file(o.config_file, door, web, "varok-web"))
            return WebParse::exit_usage;
        o.drives = door.drives;
        o.hide = door.hide;
        o.spool = door.web_spool;
        o.log_file = door.log_file;
    }
    optind = 0;
    while ((id = getopt_long(argc, argv, ":h", LONG_OPTIONS, nullptr)) != -1) {
        const char* arg = argv[optind - 1];
        if (id == '?') {
            std::fprintf(stderr, "varok-web: unknown option %s (see --help)\n", arg);
            return WebParse::exit_usage;
        }
        if (id == ':') {
            std::fprintf(stderr, "varok-web: %s: expected a value after it\n", arg);
            return WebParse::exit_usage;
        }
        if (id == OPT_CONFIG || id == OPT_VERSION || id == 'h')
            continue;
        std::string error;
        if (!apply(o, name_of(id), optarg, error)) {
            std::fprintf(stderr, "varok-web: --%s: %s\n", name_of(id), error.c_str());
            return WebParse::exit_usage;
        }
    }
    if (optind < argc) {
        std::fprintf(stderr, "varok-web: %s: expected no folders here; the drives come from --config\n",
                     argv[optind]);
        return WebParse::exit_usage;
    }
    std::error_code ec;
    std::filesystem::path here = std::filesystem::current_path(ec);
    auto absolute = [&](std::string& path) {
        if (!path.empty() && path[0] != '/')
            path = (here / path).string();
    };
    absolute(o.spool);
    absolute(o.log_file);
    return WebParse::run;
}
