// Tickets written for a download by link.
#include "platform/downloads/link_ticket.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/downloads/ticket.h"
#include "platform/downloads/zip_packer.h"
#include "platform/unique_fd.h"

namespace {

// The file as its record on a ticket, from what fd holds now.
TicketFile checked_file(int fd, char drive, const std::string& rel, const std::string& path,
                        const std::string& dos, const std::string& name)
{
    struct stat st {};
    fstat(fd, &st);
    TicketFile f;
    f.drive = drive;
    f.rel = rel;
    f.path = path;
    f.dos = dos;
    f.name = name;
    f.size = static_cast<uint64_t>(st.st_size);
    f.mtime = st.st_mtim;
    f.dev = static_cast<uint64_t>(st.st_dev);
    f.ino = static_cast<uint64_t>(st.st_ino);
    return f;
}

// Copies bytes of from into the spool as the ticket's archive; the copy's
// descriptor, or invalid with errno kept (and no copy left).
UniqueFd spool_copy(int spool, const std::string& name, int from, uint64_t bytes)
{
    UniqueFd to(openat(spool, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640));
    if (!to.valid())
        return to;
    fchmod(to.get(), 0640);
    char buf[1 << 16];
    uint64_t done = 0;
    off_t at = 0;
    while (done < bytes) {
        ssize_t n = pread(from, buf, static_cast<size_t>(std::min<uint64_t>(sizeof buf, bytes - done)), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = EIO;  // shorter than it was checked
        bool wrote = n > 0 && write(to.get(), buf, static_cast<size_t>(n)) == n;
        if (!wrote) {
            int saved = errno;
            unlinkat(spool, name.c_str(), 0);
            errno = saved;
            return UniqueFd();
        }
        done += static_cast<uint64_t>(n);
        at += n;
    }
    if (fsync(to.get()) != 0) {
        int saved = errno;
        unlinkat(spool, name.c_str(), 0);
        errno = saved;
        return UniqueFd();
    }
    return to;
}

// Whether the server, opening rel beneath the drive, finds the very file
// the browser's view gave.
bool reaches_same(const MenuServices& s, char drive, const std::string& rel, const struct stat& st)
{
    UniqueFd direct(s.open_real(drive, rel));
    struct stat there {};
    return direct.valid() && fstat(direct.get(), &there) == 0 && there.st_dev == st.st_dev &&
           there.st_ino == st.st_ino;
}

std::string leaf(const std::string& dos_path)
{
    size_t cut = dos_path.find_last_of("\\:");
    return cut == std::string::npos ? dos_path : dos_path.substr(cut + 1);
}

}  // namespace

int16_t send_by_link(const MenuServices& s, const std::vector<ResolvedFile>& files,
                     std::vector<Outgoing>& out)
{
    const DownloadSettings& o = *s.settings;
    UniqueFd spool(open(o.web_spool.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Ticket t;
    t.id = spool.valid() ? new_ticket_id() : std::string();
    if (t.id.empty()) {
        std::string why =
            spool.valid() ? "no randomness for the link" : "the spool cannot be opened: " + reason(errno);
        settle_all(out, 0, FileResult::failed, why, false);
        s.say("Download link failed: " + why + ".");
        return 1;
    }
    t.expires = static_cast<int64_t>(time(nullptr)) + o.web_expiry_seconds;
    t.node = o.node;
    t.session = o.session_id;
    t.alias = o.alias;
    std::vector<std::optional<std::string>> names = archive_names(s, files);
    std::vector<size_t> on_ticket;
    std::vector<std::string> kept;  // the copies in the spool, for a failure
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& dos = files[i].dos_path;
        FilePtr file(s.open_file(dos));
        struct stat st {};
        if (!file || fstat(fileno(file.get()), &st) != 0) {
            out[i].reason = "could not be read";
            continue;
        }
        if (static_cast<uint64_t>(st.st_size) != out[i].bytes) {
            out[i].reason = "it changed after it was checked";
            continue;
        }
        std::string name = upper(dos.substr(0, 3)) == WORK_DRIVE || !names[i] ? leaf(dos) : *names[i];
        char drive = static_cast<char>(upper(dos.substr(0, 1))[0]);
        std::string rel = upper(dos.substr(0, 3)) == WORK_DRIVE ? std::string() : s.relative_path(dos);
        if (!rel.empty() && reaches_same(s, drive, rel, st)) {
            t.files.push_back(checked_file(fileno(file.get()), drive, rel, files[i].real_path, dos, name));
        } else {
            // The work folder's files (the archive packed) and the host's
            // own (the files list) are nowhere the server looks: a copy of
            // each, as it was checked, goes into the spool.
            std::string spooled = ticket_spooled_name(t.id, t.files.size());
            UniqueFd copy = spool_copy(spool.get(), spooled, fileno(file.get()), out[i].bytes);
            if (!copy.valid()) {
                out[i].reason = "cannot copy it into the spool: " + reason(errno);
                continue;
            }
            kept.push_back(spooled);
            t.files.push_back(
                checked_file(copy.get(), TICKET_SPOOL_DRIVE, spooled, files[i].real_path, dos, name));
        }
        on_ticket.push_back(i);
    }
    if (t.files.empty()) {
        s.say("Nothing to send: no file could be read as it was checked.");
        return 1;
    }
    std::string error;
    if (!write_ticket(spool.get(), t, error)) {
        for (const std::string& name : kept)
            unlinkat(spool.get(), name.c_str(), 0);
        for (size_t i : on_ticket)
            out[i].reason = "cannot write the link's ticket: " + error;
        s.say("Download link failed: " + error + ".");
        return 1;
    }
    if (size_t left = files.size() - on_ticket.size())
        s.say(count_of(left, "file") +
              (left == 1 ? " changed or could not be read and is" : " changed or could not be read and are") +
              " not on the link.");
    uint64_t total = 0;
    for (size_t i : on_ticket) {
        out[i].result = FileResult::linked;
        out[i].reason.clear();
        out[i].started = true;
        total += out[i].bytes;
    }
    s.show_link({o.web_url + "t/" + t.id, t.expires, t.files.size(), total});
    return 0;
}
