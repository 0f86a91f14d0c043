// A child's standard error, read by a thread of its own and parsed line by
// line.
#include "platform/downloads/child_errors.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace {

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

std::string_view trimmed(std::string_view line)
{
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    return line;
}

constexpr std::string_view SENDING = "Sending: ";
constexpr std::string_view SKIPPED = "sz: skipped: ";
constexpr std::string_view BYTES_SENT = "Bytes Sent:";

// The current file's record: the last file sz started, if no skip came
// after it.
ErrorReport::Event* current_file(ErrorReport& r)
{
    if (r.events.empty() || r.events.back().kind != ErrorReport::sending)
        return nullptr;
    return &r.events.back();
}

void add_event(ErrorReport& r, ErrorReport::Kind kind, std::string_view name)
{
    if (r.events.size() < ErrorReport::MAX_EVENTS)
        r.events.push_back({kind, std::string(name)});
}

void take_line(ErrorReport& r, std::string_view line);

// What follows "Bytes Sent:": progress ("1024/ 3000   BPS:1000     ETA
// 00:03  ") or the file's closing line ("3000   BPS:1000"). sz ends its
// progress with CR alone, or not at all, so what it writes next (a skip, a
// retry) may follow on the same line, and is taken as a line of its own.
void take_bytes_sent(ErrorReport& r, std::string_view rest)
{
    rest = trimmed(rest);
    uint64_t bytes = 0;
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && bytes < UINT64_MAX / 10)
        bytes = bytes * 10 + uint64_t(rest[digits++] - '0');
    bool progress = trimmed(rest.substr(digits)).substr(0, 1) == "/";
    if (digits > 0)
        ++r.progress;
    if (ErrorReport::Event* f = current_file(r); f && digits > 0) {
        if (progress) {
            if (!f->data_asked && bytes > ErrorReport::FIRST_BLOCK)
                f->resumed_from = bytes;
            f->data_asked = true;
            f->bytes_reached = std::max(f->bytes_reached, bytes);
        } else {
            f->completed = true;
            f->bytes_sent = bytes;
        }
    }
    // The words after the counts: past the rate, and past the time left.
    constexpr std::string_view BPS = "BPS:";
    constexpr std::string_view ETA = "ETA ";
    size_t at = rest.find(BPS);
    if (at == std::string_view::npos)
        return;
    rest = trimmed(rest.substr(at + BPS.size()));
    rest = trimmed(rest.substr(std::min(rest.find_first_not_of("0123456789"), rest.size())));
    if (progress && starts_with(rest, ETA))
        rest = rest.substr(std::min(ETA.size() + 5, rest.size()));
    if (!trimmed(rest).empty())
        take_line(r, rest);
}

// Takes in one whole line.
void take_line(ErrorReport& r, std::string_view line)
{
    line = trimmed(line);
    if (line.empty() || starts_with(line, "Bytes received:"))
        return;
    if (starts_with(line, BYTES_SENT)) {
        take_bytes_sent(r, line.substr(BYTES_SENT.size()));
        return;
    }
    bool sending = starts_with(line, SENDING);
    if (sending || starts_with(line, SKIPPED)) {
        ++r.progress;
        add_event(r, sending ? ErrorReport::sending : ErrorReport::skipped,
                  line.substr(sending ? SENDING.size() : SKIPPED.size()));
        return;
    }
    if (line.find("ZCAN") != std::string_view::npos)
        r.receiver_cancelled = true;
    if (line == "Transfer complete" || line == "Transfer incomplete")
        r.summary.assign(line);
    else
        r.last_line.assign(line);
}

}  // namespace

void error_report_feed(ErrorReport& r, std::string_view bytes)
{
    while (!bytes.empty()) {
        size_t end = bytes.find_first_of("\r\n");
        std::string_view piece = bytes.substr(0, end);
        if (r.partial.size() < ErrorReport::MAX_LINE)
            r.partial.append(piece.substr(0, ErrorReport::MAX_LINE - r.partial.size()));
        if (end == std::string_view::npos)
            return;
        take_line(r, r.partial);
        r.partial.clear();
        bytes.remove_prefix(end + 1);
    }
}

void error_report_finish(ErrorReport& r)
{
    take_line(r, r.partial);
    r.partial.clear();
}

std::string error_report_reason(const ErrorReport& r)
{
    return r.last_line.empty() ? r.summary : r.last_line;
}

ChildErrors::ChildErrors()
{
    int data[2];
    int wake[2];
    if (pipe2(data, O_CLOEXEC) != 0)
        return;
    read_end_.reset(data[0]);
    write_end_.reset(data[1]);
    fcntl(read_end_.get(), F_SETFL, O_NONBLOCK);
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        read_end_.reset();
        write_end_.reset();
        return;
    }
    wake_read_.reset(wake[0]);
    wake_write_.reset(wake[1]);
    // The reader takes no signal: a stop signal is the main thread's, whose
    // waits it wakes.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    try {
        reader_ = std::thread([this] { read_loop(); });
    } catch (const std::system_error&) {
        // No reader: the child keeps the host's standard error instead.
        write_end_.reset();
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

ChildErrors::~ChildErrors()
{
    if (reader_.joinable())
        finish();
}

ErrorReport ChildErrors::finish()
{
    write_end_.reset();
    if (reader_.joinable()) {
        ssize_t ignored = write(wake_write_.get(), "x", 1);
        (void)ignored;
        reader_.join();
    }
    error_report_finish(report_);
    return report_;
}

// Reads until woken, then empties the pipe of what the child left in it,
// though no more than a pipe holds: whatever still writes after that is
// something the child left running, not the child.
void ChildErrors::read_loop()
{
    constexpr size_t LAST_READS = 64;
    char buf[4096];
    bool woken = false;
    size_t reads_after_waking = 0;
    while (true) {
        if (!woken) {
            pollfd fds[2] = {{read_end_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            woken = fds[1].revents != 0;
            if (!woken && fds[0].revents == 0)
                continue;
        }
        if (woken && ++reads_after_waking > LAST_READS)
            return;
        ssize_t n = read(read_end_.get(), buf, sizeof buf);
        if (n > 0) {
            error_report_feed(report_, std::string_view(buf, size_t(n)));
            if (!report_.events.empty() || report_.receiver_cancelled)
                answered_.store(true);
            progress_.store(report_.progress);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (woken || n == 0)
            return;
    }
}
