// Tickets written, read and swept in the spool folder.
#include "platform/downloads/ticket.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/unique_fd.h"

namespace {

constexpr std::string_view TICKET_MAGIC = "varok-ticket 1";
constexpr std::string_view TICKET_SUFFIX = ".ticket";
constexpr int64_t STALE_TEMPORARY_SECONDS = 3600;

const char HEX[] = "0123456789ABCDEF";

// Bytes that stand for themselves in a ticket's strings: printable ASCII
// but the space and '%', so that a value is one word and a line one record.
bool plain_byte(unsigned char c) { return c > 0x20 && c < 0x7F && c != '%'; }

std::string encoded(std::string_view text)
{
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (plain_byte(c)) {
            out += ch;
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out.empty() ? "%" : out;  // a lone '%' is the empty string
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool decoded(std::string_view word, std::string& out)
{
    out.clear();
    if (word == "%")
        return true;
    for (size_t i = 0; i < word.size(); ++i) {
        auto c = static_cast<unsigned char>(word[i]);
        if (c != '%') {
            if (!plain_byte(c))
                return false;
            out += word[i];
            continue;
        }
        if (i + 2 >= word.size())
            return false;
        int high = hex_value(word[i + 1]);
        int low = hex_value(word[i + 2]);
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

template <typename Number> bool number(std::string_view word, Number& value)
{
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    return ec == std::errc() && end == word.data() + word.size();
}

// The words of a line, split at single spaces.
std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start <= line.size()) {
        size_t end = line.find(' ', start);
        if (end == std::string_view::npos)
            end = line.size();
        out.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// file DRIVE SIZE MTIME_S MTIME_NS DEV INO REL PATH DOS NAME
bool parse_file(const std::vector<std::string_view>& w, TicketFile& f)
{
    if (w.size() != 12 || w[1].size() != 1)
        return false;
    f.drive = w[1][0];
    bool drive_ok = f.drive == TICKET_SPOOL_DRIVE || (f.drive >= 'C' && f.drive <= 'Z');
    int64_t seconds = 0;
    long nanoseconds = 0;
    if (!drive_ok || !number(w[2], f.size) || !number(w[3], seconds) || !number(w[4], nanoseconds) ||
        nanoseconds < 0 || nanoseconds > 999999999 || !number(w[5], f.dev) || !number(w[6], f.ino) ||
        !decoded(w[7], f.rel) || !decoded(w[8], f.path) || !decoded(w[9], f.dos) || !decoded(w[10], f.name))
        return false;
    f.mtime.tv_sec = static_cast<time_t>(seconds);
    f.mtime.tv_nsec = nanoseconds;
    // The words after the name are for later versions; this one has none.
    return w[11] == ".";
}

std::string temporary_name(std::string_view id) { return ".tmp-" + std::string(id); }

}  // namespace

std::string new_ticket_id()
{
    static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    unsigned char bits[16];
    size_t got = 0;
    while (got < sizeof bits) {
        ssize_t n = getrandom(bits + got, sizeof bits - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        got += static_cast<size_t>(n);
    }
    // 128 bits as 22 digits of 6 bits, the last holding the final 2.
    std::string id;
    unsigned buffer = 0;
    int held = 0;
    for (unsigned char b : bits) {
        buffer = (buffer << 8) | b;
        held += 8;
        while (held >= 6) {
            held -= 6;
            id += ALPHABET[(buffer >> held) & 63];
        }
    }
    id += ALPHABET[(buffer << (6 - held)) & 63];
    return id;
}

bool ticket_id_valid(std::string_view id)
{
    if (id.size() != TICKET_ID_LENGTH)
        return false;
    for (char c : id) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_';
        if (!ok)
            return false;
    }
    return true;
}

std::string ticket_file_name(std::string_view id) { return std::string(id) + std::string(TICKET_SUFFIX); }

std::string ticket_spooled_name(std::string_view id, size_t index)
{
    return std::string(id) + "." + std::to_string(index);
}

std::string ticket_text(const Ticket& t)
{
    std::string out = std::string(TICKET_MAGIC) + "\n";
    out += "id " + t.id + "\n";
    out += "expires " + std::to_string(t.expires) + "\n";
    out += "node " + std::to_string(t.node) + "\n";
    out += "session " + encoded(t.session) + "\n";
    out += "alias " + encoded(t.alias) + "\n";
    for (const TicketFile& f : t.files) {
        out += "file ";
        out += f.drive;
        out += " " + std::to_string(f.size) + " " + std::to_string(static_cast<int64_t>(f.mtime.tv_sec)) +
               " " + std::to_string(f.mtime.tv_nsec) + " " + std::to_string(f.dev) + " " +
               std::to_string(f.ino) + " " + encoded(f.rel) + " " + encoded(f.path) + " " + encoded(f.dos) +
               " " + encoded(f.name) + " .\n";
    }
    return out + "end\n";
}

bool parse_ticket(std::string_view text, Ticket& t, std::string& error)
{
    t = Ticket{};
    if (text.size() > TICKET_MAX_BYTES) {
        error = "too long";
        return false;
    }
    bool magic = false, ended = false;
    bool have_id = false, have_expires = false;
    size_t start = 0;
    int line_number = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            error = "the last line is cut short";
            return false;
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++line_number;
        auto fail = [&](const char* what) {
            error = "line " + std::to_string(line_number) + ": " + what;
            return false;
        };
        if (ended)
            return fail("text after the end");
        if (!magic) {
            if (line != TICKET_MAGIC)
                return fail("not a ticket of this version");
            magic = true;
            continue;
        }
        std::vector<std::string_view> w = words(line);
        std::string_view key = w[0];
        if (key == "end" && w.size() == 1) {
            ended = true;
        } else if (key == "file") {
            if (t.files.size() >= TICKET_MAX_FILES)
                return fail("too many files");
            TicketFile f;
            if (!parse_file(w, f))
                return fail("expected file DRIVE SIZE SECONDS NANOSECONDS DEV INODE REL PATH DOS NAME .");
            t.files.push_back(std::move(f));
        } else if (w.size() != 2) {
            return fail("expected a key and one value");
        } else if (key == "id") {
            if (!ticket_id_valid(w[1]))
                return fail("a malformed ID");
            t.id = w[1];
            have_id = true;
        } else if (key == "expires") {
            if (!number(w[1], t.expires))
                return fail("expected seconds since the epoch");
            have_expires = true;
        } else if (key == "node") {
            if (!number(w[1], t.node))
                return fail("expected a node number");
        } else if (key == "session") {
            if (!decoded(w[1], t.session))
                return fail("a malformed session");
        } else if (key == "alias") {
            if (!decoded(w[1], t.alias))
                return fail("a malformed alias");
        } else {
            return fail("an unknown key");
        }
    }
    if (!ended || !have_id || !have_expires) {
        error = "incomplete: no id, expiry or end";
        return false;
    }
    return true;
}

bool write_ticket(int spool_fd, const Ticket& t, std::string& error)
{
    auto failed = [&](const char* step) {
        error = std::string(step) + ": " + std::strerror(errno);
        return false;
    };
    if (!ticket_id_valid(t.id)) {
        error = "a malformed ID";
        return false;
    }
    std::string temporary = temporary_name(t.id);
    UniqueFd fd(
        openat(spool_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640));
    if (!fd.valid())
        return failed("cannot create the ticket");
    // The mode the umask may have narrowed, exactly.
    fchmod(fd.get(), 0640);
    std::string text = ticket_text(t);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int saved = errno;
            unlinkat(spool_fd, temporary.c_str(), 0);
            errno = saved;
            return failed("cannot write the ticket");
        }
        done += static_cast<size_t>(n);
    }
    if (fsync(fd.get()) != 0 ||
        renameat(spool_fd, temporary.c_str(), spool_fd, ticket_file_name(t.id).c_str()) != 0) {
        int saved = errno;
        unlinkat(spool_fd, temporary.c_str(), 0);
        errno = saved;
        return failed("cannot put the ticket in place");
    }
    return true;
}

TicketRead read_ticket(int spool_fd, std::string_view id, Ticket& ticket)
{
    if (!ticket_id_valid(id))
        return TicketRead::absent;
    UniqueFd fd(
        openat(spool_fd, ticket_file_name(id).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd.valid())
        return errno == ENOENT ? TicketRead::absent : TicketRead::bad;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > TICKET_MAX_BYTES)
        return TicketRead::bad;
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = read(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return TicketRead::bad;
        done += static_cast<size_t>(n);
    }
    std::string error;
    if (!parse_ticket(text, ticket, error) || ticket.id != id)
        return TicketRead::bad;
    return TicketRead::ok;
}

bool ticket_file_unchanged(const TicketFile& f, int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_dev) == f.dev &&
           uint64_t(st.st_ino) == f.ino && uint64_t(st.st_size) == f.size &&
           st.st_mtim.tv_sec == f.mtime.tv_sec && st.st_mtim.tv_nsec == f.mtime.tv_nsec;
}

int sweep_tickets(int spool_fd, int64_t now)
{
    int dup_fd = fcntl(spool_fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = dup_fd >= 0 ? fdopendir(dup_fd) : nullptr;
    if (!dir) {
        if (dup_fd >= 0)
            close(dup_fd);
        return 0;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(dir))
        names.emplace_back(e->d_name);
    closedir(dir);

    int swept = 0;
    auto stale = [&](const std::string& name) {
        struct stat st;
        return fstatat(spool_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               now - st.st_mtim.tv_sec > STALE_TEMPORARY_SECONDS;
    };
    for (const std::string& name : names) {
        size_t dot = name.find('.');
        std::string id = name.substr(0, dot);
        if (name.rfind(".tmp-", 0) == 0) {
            if (stale(name))
                unlinkat(spool_fd, name.c_str(), 0);
            continue;
        }
        if (!ticket_id_valid(id) || dot == std::string::npos)
            continue;
        std::string rest = name.substr(dot + 1);
        if (rest.find_first_not_of("0123456789") == std::string::npos && !rest.empty()) {
            // A file kept for a ticket that never came, or was swept.
            struct stat st;
            if (fstatat(spool_fd, ticket_file_name(id).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && stale(name))
                unlinkat(spool_fd, name.c_str(), 0);
            continue;
        }
        if (name != ticket_file_name(id))
            continue;
        Ticket t;
        TicketRead read = read_ticket(spool_fd, id, t);
        // A ticket that cannot be read whole is never served; it goes too,
        // and its kept files with the next sweep.
        if (read == TicketRead::absent || (read == TicketRead::ok && t.expires > now))
            continue;
        for (size_t i = 0; i < t.files.size(); ++i) {
            if (t.files[i].drive == TICKET_SPOOL_DRIVE && t.files[i].rel == ticket_spooled_name(id, i))
                unlinkat(spool_fd, t.files[i].rel.c_str(), 0);
        }
        if (unlinkat(spool_fd, name.c_str(), 0) == 0)
            ++swept;
    }
    return swept;
}
