// The download server's loop, its routes and its answers.
#include "platform/web/web_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/door/download_log.h"
#include "platform/downloads/ticket.h"
#include "platform/files/dosfs.h"
#include "platform/unique_fd.h"
#include "platform/web/http_fields.h"
#include "platform/web/page.h"
#include "platform/web/zip_stream.h"

namespace {

// The bytes a response hands libmicrohttpd at a time, and a connection's
// memory beyond its header, where they wait to go. A quarter of a MiB a
// write keeps a file's bytes near what a server with sendfile gives
// (bench/web_bench.sh), while each is read by the server itself, so the
// log counts what was handed on; the memory is touched only by
// connections that are sent something, not by silent ones.
constexpr size_t BLOCK_BYTES = 256 << 10;
constexpr size_t SEND_BUFFER_BYTES = 320 << 10;

constexpr const char* NOT_FOUND_TEXT = "Not found.\n";
constexpr const char* GONE_TEXT = "This file is no longer offered by this link.\n";
constexpr const char* CHANGED_TEXT =
    "This file has changed since the link was made; ask the BBS for a new link.\n";
constexpr const char* USED_UP_TEXT = "This link has been used as often as it may be.\n";

int stop_pipe[2] = {-1, -1};

void on_stop_signal(int)
{
    int saved = errno;
    char byte = 1;
    [[maybe_unused]] ssize_t n = write(stop_pipe[1], &byte, 1);
    errno = saved;
}

// A connection as the loop sees it: when it began to wait for a request
// header, and whether one is being answered.
struct Link {
    MHD_Connection* connection = nullptr;
    int fd = -1;
    time_t waiting_since = 0;
    bool answering = false;
    bool cut = false;
};

// One answer of a file or the archive under way: what it sends and what
// the log says once it is over.
struct Sending {
    class Server* server = nullptr;
    std::string id;
    size_t index = 0;  // the file; files.size() for the archive
    Ticket ticket;     // who, for the log
    FileEvent event;
    std::string remote;
    UniqueFd fd;
    uint64_t offset = 0;  // of the first byte sent
    uint64_t length = 0;
    uint64_t done = 0;
    bool ranged = false;
    std::unique_ptr<ZipStream> zip;
};

class Server {
public:
    explicit Server(const WebOptions& options) : options_(options) {}

    bool start(std::string& error);
    int run();

    // libmicrohttpd's calls, through the static trampolines below.
    MHD_Result answer(MHD_Connection* c, const char* url, const char* method, void** request);
    void connection_event(MHD_Connection* c, void** socket_context, MHD_ConnectionNotificationCode code);
    void request_done(void* socket_context);
    void sent(Sending& s);

private:
    MHD_Result reply_text(MHD_Connection* c, unsigned status, const char* text);
    MHD_Result reply_page(MHD_Connection* c, const Ticket& t);
    MHD_Result reply_file(MHD_Connection* c, const Ticket& t, size_t index, bool head);
    MHD_Result reply_zip(MHD_Connection* c, const Ticket& t, bool head);
    UniqueFd open_checked(const Ticket& t, size_t index);
    bool zip_members(const Ticket& t, std::vector<ZipMember>& members);
    void log_refusal(const Ticket& t, const TicketFile& f, const std::string& remote, const char* reason);
    void log_event(const Ticket& t, const FileEvent& e, const std::string& remote, const std::string& range);
    bool within_allowance(const std::string& id, size_t index, size_t files, uint64_t size, uint64_t length);
    void cut_slow_links();
    std::string remote_of(MHD_Connection* c);

    const WebOptions& options_;
    UniqueFd spool_;
    UniqueFd listener_;
    DownloadLog log_;
    MHD_Daemon* daemon_ = nullptr;
    std::list<Link> links_;
    // Bytes sent of each file of each ticket (the archive last), while the
    // server runs.
    std::map<std::string, std::vector<uint64_t>> taken_;
    time_t last_sweep_ = 0;
};

MHD_Result on_request(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                      const char*, size_t* upload_size, void** request)
{
    // A body is never read: the answer goes before it.
    if (upload_size)
        *upload_size = 0;
    return static_cast<Server*>(cls)->answer(c, url, method, request);
}

void on_connection(void* cls, MHD_Connection* c, void** socket_context, MHD_ConnectionNotificationCode code)
{
    static_cast<Server*>(cls)->connection_event(c, socket_context, code);
}

void on_completed(void* cls, MHD_Connection* c, void** request, MHD_RequestTerminationCode)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    static_cast<Server*>(cls)->request_done(info ? info->socket_context : nullptr);
    *request = nullptr;
}

ssize_t read_file(void* cls, uint64_t pos, char* buf, size_t max)
{
    auto& s = *static_cast<Sending*>(cls);
    if (pos != s.done)
        return MHD_CONTENT_READER_END_WITH_ERROR;
    ssize_t n;
    if (s.zip) {
        n = s.zip->read(buf, max);
    } else {
        size_t want = static_cast<size_t>(std::min<uint64_t>(max, s.length - s.done));
        do {
            n = pread(s.fd.get(), buf, want, static_cast<off_t>(s.offset + s.done));
        } while (n < 0 && errno == EINTR);
    }
    // Fewer bytes than were checked: the answer is cut, never padded.
    if (n <= 0)
        return MHD_CONTENT_READER_END_WITH_ERROR;
    s.done += static_cast<uint64_t>(n);
    return n;
}

void free_sending(void* cls)
{
    auto* s = static_cast<Sending*>(cls);
    s->server->sent(*s);
    delete s;
}

bool Server::start(std::string& error)
{
    if (!options_.log_file.empty()) {
        if (!log_.open(options_.log_file, error))
            return false;
    } else {
        log_.use(STDERR_FILENO);
    }
    for (const auto& [letter, dir] : options_.drives) {
        if (!dosfs_map_drive(letter, dir, error))
            return false;
    }
    dosfs_set_hidden(options_.hide);
    spool_.reset(open(options_.spool.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!spool_.valid()) {
        error = "--spool " + options_.spool + ": " + std::strerror(errno) + " (expected a readable folder)";
        return false;
    }

    std::string address;
    uint16_t port = 0;
    split_listen(options_.listen, address, port);
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (address.empty()) {
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_any;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        error = "--listen " + options_.listen + ": expected a numeric IPv4 or IPv6 address";
        return false;
    }
    listener_.reset(socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    int on = 1, off = 0;
    if (listener_.valid()) {
        setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (storage.ss_family == AF_INET6 && address.empty())
            setsockopt(listener_.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    if (!listener_.valid() || bind(listener_.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        listen(listener_.get(), 1024) != 0) {
        error = "--listen " + options_.listen + ": " + std::strerror(errno);
        return false;
    }

    // Room for every connection's socket, and the files being sent.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        rlim_t wanted = static_cast<rlim_t>(options_.max_connections) * 2 + 64;
        if (files.rlim_cur < wanted) {
            files.rlim_cur = std::min(wanted, files.rlim_max);
            setrlimit(RLIMIT_NOFILE, &files);
        }
    }

    daemon_ = MHD_start_daemon(
        MHD_USE_EPOLL, 0, nullptr, nullptr, on_request, this, MHD_OPTION_LISTEN_SOCKET,
        static_cast<MHD_socket>(listener_.get()), MHD_OPTION_CONNECTION_LIMIT,
        static_cast<unsigned>(options_.max_connections), MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        static_cast<unsigned>(options_.max_per_address), MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(options_.idle_seconds), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        static_cast<size_t>(options_.header_bytes + SEND_BUFFER_BYTES), MHD_OPTION_NOTIFY_CONNECTION,
        on_connection, this, MHD_OPTION_NOTIFY_COMPLETED, on_completed, this, MHD_OPTION_END);
    if (!daemon_) {
        error = "cannot start the HTTP server on " + options_.listen;
        return false;
    }
    listener_.release();  // libmicrohttpd's now
    return true;
}

int Server::run()
{
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
    int epoll_fd = info ? info->epoll_fd : -1;
    sweep_tickets(spool_.get(), time(nullptr));
    last_sweep_ = time(nullptr);
    while (true) {
        MHD_UNSIGNED_LONG_LONG wait_ms = 1000;
        if (MHD_get_timeout(daemon_, &wait_ms) != MHD_YES || wait_ms > 1000)
            wait_ms = 1000;
        pollfd fds[2] = {{epoll_fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
        int n = poll(fds, 2, static_cast<int>(wait_ms));
        if (n < 0 && errno != EINTR)
            break;
        if (n > 0 && fds[1].revents)
            break;
        MHD_run(daemon_);
        cut_slow_links();
        time_t now = time(nullptr);
        if (now - last_sweep_ >= static_cast<time_t>(options_.sweep_seconds)) {
            sweep_tickets(spool_.get(), now);
            // The counts of tickets that are gone go with them.
            std::erase_if(taken_, [&](const auto& entry) {
                Ticket t;
                return read_ticket(spool_.get(), entry.first, t) != TicketRead::ok;
            });
            last_sweep_ = now;
        }
    }
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    return 0;
}

void Server::connection_event(MHD_Connection* c, void** socket_context, MHD_ConnectionNotificationCode code)
{
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
        links_.push_back({c, info ? info->connect_fd : -1, time(nullptr), false, false});
        *socket_context = new std::list<Link>::iterator(std::prev(links_.end()));
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED && *socket_context) {
        auto* at = static_cast<std::list<Link>::iterator*>(*socket_context);
        links_.erase(*at);
        delete at;
        *socket_context = nullptr;
    }
}

void Server::request_done(void* socket_context)
{
    if (!socket_context)
        return;
    Link& link = **static_cast<std::list<Link>::iterator*>(socket_context);
    link.answering = false;
    link.waiting_since = time(nullptr);
}

// A client gets header_seconds to send its whole request header, from when
// it connected or its last answer went; one that has not is shut down here,
// on the loop's own thread, so the descriptor is still libmicrohttpd's and
// open. libmicrohttpd then sees the end and lets the connection go.
void Server::cut_slow_links()
{
    time_t now = time(nullptr);
    for (Link& link : links_) {
        if (!link.answering && !link.cut && link.fd >= 0 &&
            now - link.waiting_since >= static_cast<time_t>(options_.header_seconds)) {
            shutdown(link.fd, SHUT_RDWR);
            link.cut = true;
        }
    }
}

std::string Server::remote_of(MHD_Connection* c)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    char text[INET6_ADDRSTRLEN] = "-";
    if (info && info->client_addr) {
        const sockaddr* sa = info->client_addr;
        if (sa->sa_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
        else if (sa->sa_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
    }
    std::string out = text;
    if (out.rfind("::ffff:", 0) == 0 && out.find('.') != std::string::npos)
        out = out.substr(7);
    if (options_.trusted_proxy.empty() || out != options_.trusted_proxy)
        return out;
    // The proxy's own word for its client: the last address it added.
    const char* forwarded = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "X-Forwarded-For");
    if (!forwarded)
        return out;
    std::string_view last = forwarded;
    if (size_t comma = last.rfind(','); comma != std::string_view::npos)
        last.remove_prefix(comma + 1);
    while (!last.empty() && (last.front() == ' ' || last.front() == '\t'))
        last.remove_prefix(1);
    while (!last.empty() && (last.back() == ' ' || last.back() == '\t'))
        last.remove_suffix(1);
    std::string client(last);
    unsigned char address[16];
    if (inet_pton(AF_INET, client.c_str(), address) == 1 || inet_pton(AF_INET6, client.c_str(), address) == 1)
        return client;
    return out;
}

MHD_Result count_header(void* cls, MHD_ValueKind, const char* key, const char* value)
{
    *static_cast<uint64_t*>(cls) += std::strlen(key) + (value ? std::strlen(value) : 0) + 4;
    return MHD_YES;
}

MHD_Result add_common(MHD_Response* r)
{
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(r, "Cache-Control", "private, no-store");
    return MHD_YES;
}

MHD_Result Server::reply_text(MHD_Connection* c, unsigned status, const char* text)
{
    MHD_Response* r =
        MHD_create_response_from_buffer(std::strlen(text), const_cast<char*>(text), MHD_RESPMEM_PERSISTENT);
    if (!r)
        return MHD_NO;
    add_common(r);
    MHD_add_response_header(r, "Content-Type", "text/plain; charset=utf-8");
    MHD_Result ok = MHD_queue_response(c, status, r);
    MHD_destroy_response(r);
    return ok;
}

MHD_Result Server::answer(MHD_Connection* c, const char* url, const char* method, void** request)
{
    bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
    bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
    // The first call for a request: its header is whole. A GET or HEAD
    // without a body is answered on the next call, once libmicrohttpd
    // knows the request is complete, so the connection may stay open for
    // the next one; anything else is answered now, and its body never read.
    if (!*request) {
        static int marker;
        *request = &marker;
        const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        if (info && info->socket_context)
            (**static_cast<std::list<Link>::iterator*>(info->socket_context)).answering = true;
        uint64_t header = std::strlen(url) + std::strlen(method);
        MHD_get_connection_values(c, MHD_HEADER_KIND, count_header, &header);
        if (header > options_.header_bytes)
            return reply_text(c, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, "Request header too large.\n");
        bool body = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH) ||
                    MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING);
        if ((head || get) && !body)
            return MHD_YES;
    }
    if (!head && !get)
        return reply_text(c, MHD_HTTP_NOT_FOUND, NOT_FOUND_TEXT);
    std::string_view path = url;
    if (path == "/healthz")
        return reply_text(c, MHD_HTTP_OK, "ok\n");
    if (path.substr(0, 3) != "/t/")
        return reply_text(c, MHD_HTTP_NOT_FOUND, NOT_FOUND_TEXT);
    path.remove_prefix(3);
    std::vector<std::string_view> parts;
    while (true) {
        size_t slash = path.find('/');
        parts.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    if (parts.size() != 1 && parts.size() != 3)
        return reply_text(c, MHD_HTTP_NOT_FOUND, NOT_FOUND_TEXT);
    Ticket t;
    if (read_ticket(spool_.get(), parts[0], t) != TicketRead::ok)
        return reply_text(c, MHD_HTTP_NOT_FOUND, NOT_FOUND_TEXT);
    bool zip = parts.size() == 3 && parts[1] == ZIP_SEGMENT && parts[2] == ZIP_NAME;
    size_t index = 0;
    bool number = parts.size() == 3 && !parts[1].empty() && parts[1].size() < 9 &&
                  parts[1].find_first_not_of("0123456789") == std::string_view::npos &&
                  (parts[1].size() == 1 || parts[1][0] != '0');
    if (number)
        index = std::stoul(std::string(parts[1]));
    bool file = number && index < t.files.size() && parts[2] == leaf_name(t.files[index].name);
    if (parts.size() == 3 && !zip && !file)
        return reply_text(c, MHD_HTTP_NOT_FOUND, NOT_FOUND_TEXT);
    if (t.expires <= time(nullptr)) {
        if (file) {
            log_refusal(t, t.files[index], remote_of(c), "expired");
        } else if (zip) {
            TicketFile archive;
            archive.dos = std::string(ZIP_NAME);
            log_refusal(t, archive, remote_of(c), "expired");
        }
        return reply_text(c, MHD_HTTP_NOT_FOUND, NOT_FOUND_TEXT);
    }
    if (parts.size() == 1)
        return reply_page(c, t);
    return zip ? reply_zip(c, t, head) : reply_file(c, t, index, head);
}

bool Server::zip_members(const Ticket& t, std::vector<ZipMember>& members)
{
    if (t.files.size() < 2)
        return false;
    for (const TicketFile& f : t.files)
        members.push_back({f.name, f.size, f.mtime});
    return zip_fits(members);
}

MHD_Result Server::reply_page(MHD_Connection* c, const Ticket& t)
{
    std::vector<ZipMember> members;
    uint64_t zip_size = zip_members(t, members) ? ZipStream(members, nullptr).size() : 0;
    std::string page = ticket_page(t, zip_size);
    MHD_Response* r = MHD_create_response_from_buffer(page.size(), page.data(), MHD_RESPMEM_MUST_COPY);
    if (!r)
        return MHD_NO;
    add_common(r);
    MHD_add_response_header(r, "Content-Type", "text/html; charset=utf-8");
    MHD_add_response_header(
        r, "Content-Security-Policy",
        "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'");
    MHD_Result ok = MHD_queue_response(c, MHD_HTTP_OK, r);
    MHD_destroy_response(r);
    return ok;
}

// The file as the ticket checked it, or an invalid fd. A file in the
// spool is only ever the ticket's own archive.
UniqueFd Server::open_checked(const Ticket& t, size_t index)
{
    const TicketFile& f = t.files[index];
    UniqueFd fd;
    if (f.drive == TICKET_SPOOL_DRIVE) {
        if (f.rel == ticket_spooled_name(t.id, index))
            fd.reset(openat(spool_.get(), f.rel.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    } else {
        fd.reset(dosfs_open_real(f.drive, f.rel));
    }
    return fd;
}

bool Server::within_allowance(const std::string& id, size_t index, size_t files, uint64_t size,
                              uint64_t length)
{
    std::vector<uint64_t>& taken = taken_[id];
    taken.resize(files + 1);
    return taken[index] + length <= size * options_.downloads_per_ticket;
}

MHD_Result Server::reply_file(MHD_Connection* c, const Ticket& t, size_t index, bool head)
{
    const TicketFile& f = t.files[index];
    std::string remote = remote_of(c);
    UniqueFd fd = open_checked(t, index);
    if (!fd.valid()) {
        log_refusal(t, f, remote, "not offered");
        return reply_text(c, MHD_HTTP_GONE, GONE_TEXT);
    }
    if (!ticket_file_unchanged(f, fd.get())) {
        log_refusal(t, f, remote, "changed");
        return reply_text(c, MHD_HTTP_GONE, CHANGED_TEXT);
    }
    std::string etag = file_etag(f.ino, f.size, f.mtime);
    std::string date = http_date(f.mtime.tv_sec);
    ByteRange range;
    if (if_range_allows(MHD_lookup_connection_value(c, MHD_HEADER_KIND, "If-Range"), etag, date))
        range = parse_range(MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Range"), f.size);
    if (range.kind == ByteRange::unsatisfiable) {
        MHD_Response* r = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
        if (!r)
            return MHD_NO;
        add_common(r);
        MHD_add_response_header(r, "Content-Range", ("bytes */" + std::to_string(f.size)).c_str());
        MHD_Result ok = MHD_queue_response(c, MHD_HTTP_RANGE_NOT_SATISFIABLE, r);
        MHD_destroy_response(r);
        return ok;
    }
    auto s = std::make_unique<Sending>();
    s->server = this;
    s->id = t.id;
    s->index = index;
    s->ticket = t;
    s->remote = remote;
    s->fd = std::move(fd);
    s->ranged = range.kind == ByteRange::part;
    s->offset = s->ranged ? range.first : 0;
    s->length = s->ranged ? range.last - range.first + 1 : f.size;
    s->event = {FileResult::sent, 0, f.dos, f.path, ""};
    if (!head && !within_allowance(t.id, index, t.files.size(), f.size, s->length)) {
        log_refusal(t, f, remote, "limit");
        return reply_text(c, MHD_HTTP_FORBIDDEN, USED_UP_TEXT);
    }
    if (head)
        s->event.result = FileResult::skipped;  // nothing goes; nothing is logged
    Sending* raw = s.get();
    MHD_Response* r = MHD_create_response_from_callback(s->length, BLOCK_BYTES, read_file, raw, free_sending);
    if (!r)
        return MHD_NO;
    s.release();
    add_common(r);
    MHD_add_response_header(r, "Content-Type", "application/octet-stream");
    MHD_add_response_header(r, "Content-Disposition", content_disposition(leaf_name(f.name)).c_str());
    MHD_add_response_header(r, "Last-Modified", date.c_str());
    MHD_add_response_header(r, "ETag", etag.c_str());
    MHD_add_response_header(r, "Accept-Ranges", "bytes");
    unsigned status = MHD_HTTP_OK;
    if (raw->ranged) {
        status = MHD_HTTP_PARTIAL_CONTENT;
        std::string cr = "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                         std::to_string(f.size);
        MHD_add_response_header(r, "Content-Range", cr.c_str());
    }
    MHD_Result ok = MHD_queue_response(c, status, r);
    MHD_destroy_response(r);
    return ok;
}

MHD_Result Server::reply_zip(MHD_Connection* c, const Ticket& t, bool head)
{
    std::vector<ZipMember> members;
    if (!zip_members(t, members))
        return reply_text(c, MHD_HTTP_NOT_FOUND, NOT_FOUND_TEXT);
    std::string remote = remote_of(c);
    // Every member is checked before the first byte goes, and again when
    // its turn comes.
    for (size_t i = 0; i < t.files.size(); ++i) {
        const TicketFile& f = t.files[i];
        UniqueFd fd = open_checked(t, i);
        if (!fd.valid() || !ticket_file_unchanged(f, fd.get())) {
            log_refusal(t, f, remote, fd.valid() ? "changed" : "not offered");
            return reply_text(c, MHD_HTTP_GONE, fd.valid() ? CHANGED_TEXT : GONE_TEXT);
        }
    }
    auto s = std::make_unique<Sending>();
    s->server = this;
    s->id = t.id;
    s->index = t.files.size();
    s->ticket = t;
    s->remote = remote;
    const Ticket* ticket = &s->ticket;
    s->zip = std::make_unique<ZipStream>(members, [this, ticket](size_t i) {
        UniqueFd fd = open_checked(*ticket, i);
        if (fd.valid() && !ticket_file_unchanged(ticket->files[i], fd.get()))
            fd.reset();
        return fd;
    });
    s->length = s->zip->size();
    s->event = {FileResult::sent, 0, std::string(ZIP_NAME), "", ""};
    if (!head && !within_allowance(t.id, s->index, t.files.size(), s->length, s->length)) {
        TicketFile archive;
        archive.dos = std::string(ZIP_NAME);
        log_refusal(t, archive, remote, "limit");
        return reply_text(c, MHD_HTTP_FORBIDDEN, USED_UP_TEXT);
    }
    if (head)
        s->event.result = FileResult::skipped;
    Sending* raw = s.get();
    MHD_Response* r =
        MHD_create_response_from_callback(raw->length, BLOCK_BYTES, read_file, raw, free_sending);
    if (!r)
        return MHD_NO;
    s.release();
    add_common(r);
    MHD_add_response_header(r, "Content-Type", "application/zip");
    MHD_add_response_header(r, "Content-Disposition", content_disposition(ZIP_NAME).c_str());
    // Made afresh for each fetch: no ranges.
    MHD_add_response_header(r, "Accept-Ranges", "none");
    MHD_Result ok = MHD_queue_response(c, MHD_HTTP_OK, r);
    MHD_destroy_response(r);
    return ok;
}

// What an answer of a file sent, once it is over: counted against the
// ticket, and one line in the log.
void Server::sent(Sending& s)
{
    if (s.event.result == FileResult::skipped)
        return;  // HEAD
    std::vector<uint64_t>& taken = taken_[s.id];
    taken.resize(s.ticket.files.size() + 1);
    taken[s.index] += s.done;
    FileEvent e = s.event;
    e.bytes = s.done;
    std::string range;
    if (s.done < s.length) {
        e.result = FileResult::failed;
        e.reason = "the connection ended";
    } else if (s.ranged) {
        e.result = FileResult::partial;
    }
    if (s.ranged)
        range = std::to_string(s.offset) + "-" + std::to_string(s.offset + s.length - 1);
    log_event(s.ticket, e, s.remote, range);
}

void Server::log_event(const Ticket& t, const FileEvent& e, const std::string& remote,
                       const std::string& range)
{
    log_.set_node(t.node);
    log_.set_alias(t.alias);
    log_.set_session(t.session);
    log_.file(e, {"web", remote, range});
}

void Server::log_refusal(const Ticket& t, const TicketFile& f, const std::string& remote, const char* reason)
{
    log_event(t, {FileResult::refused, 0, f.dos, f.path, reason}, remote, "");
}

}  // namespace

int serve_downloads(const WebOptions& options)
{
    signal(SIGPIPE, SIG_IGN);
    if (pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "varok-web: cannot make a pipe: %s\n", std::strerror(errno));
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    Server server(options);
    std::string error;
    if (!server.start(error)) {
        std::fprintf(stderr, "varok-web: %s\n", error.c_str());
        return 1;
    }
    return server.run();
}
