// Watched streams: a stdio cookie stream over the stream the host opened,
// which it keeps (and closes) as its owner. The cookie's reads and writes go
// straight to the descriptor where the stream has one (a file dosfs_open
// gave), else through the DOS text view's own read and seek (a text file
// the view presents), or the stream itself; stdio's own buffer in front of
// them works as for any file.
#include "platform/door/module_streams.h"

#include <strings.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace {

constexpr uint64_t INDEX_RECORD = 8;
// The index's offsets are signed 32-bit: it describes no byte past this one.
constexpr int64_t INDEX_OFFSET_MOST = INT32_MAX;
constexpr size_t STREAM_BUFFER = 64 * 1024;
constexpr uint64_t VIEW_INDEX_MOST = uint64_t{256} << 20;
constexpr uint64_t VIEW_INDEX_LEAST = uint64_t{64} << 10;

}  // namespace

struct Watched {
    FILE* inner;  // the stream dosfs_open gave; owns the descriptor
    int fd;
    TextViewIo view;  // read through, when inner is a text view's stream
    StreamRules rules;
    uint64_t written = 0;
    bool write_failed = false;  // every later write fails too
    int64_t position = 0;       // where the next read starts
    int64_t furthest = 0;       // the end of the bytes read so far
    bool over = false;
    FILE* outer = nullptr;  // the stream the browser has
    // The outer stream's buffer: as large as the blocks the browser reads,
    // so a block goes through in one read instead of eight.
    char buffer[STREAM_BUFFER] = {};
};

namespace {

// Every watched stream that is open.
std::unordered_set<Watched*> open_streams;

// Once over, a session stays over.
bool session_over(Watched& w)
{
    if (!w.over && w.rules.session_over)
        w.over = w.rules.session_over();
    return w.over;
}

// "Only the first 12 lines of this file can be shown", with why when there
// is more to say than that the bound was reached.
std::string lines_shown(uint64_t lines, const std::string& why)
{
    std::string text = lines == 0 ? std::string("No line of this file can be shown")
                       : lines == 1
                           ? std::string("Only the first line of this file can be shown")
                           : "Only the first " + std::to_string(lines) + " lines of this file can be shown";
    if (!why.empty())
        text += ": " + why;
    return text + ".";
}

// Notes a read of n bytes (or a failed one) at the stream's position.
ssize_t note_read(Watched& w, ssize_t n)
{
    if (n > 0) {
        w.position += n;
        w.furthest = std::max(w.furthest, w.position);
    }
    return n;
}

// The open watched stream the browser has as outer, or null.
Watched* open_watched(const FILE* outer)
{
    for (Watched* w : open_streams) {
        if (w->outer == outer)
            return w;
    }
    return nullptr;
}

ssize_t watched_read(void* cookie, char* buf, size_t size)
{
    auto& w = *static_cast<Watched*>(cookie);
    if (w.rules.working)
        w.rules.working();
    while (true) {
        if (session_over(w)) {
            errno = ECANCELED;
            return -1;
        }
        if (w.view.view)
            return note_read(w, w.view.read(w.view.view, buf, size));
        if (w.fd < 0) {
            size_t got = std::fread(buf, 1, size, w.inner);
            return note_read(w, got == 0 && std::ferror(w.inner) ? -1 : static_cast<ssize_t>(got));
        }
        ssize_t n = read(w.fd, buf, size);
        if (n >= 0 || errno != EINTR)
            return note_read(w, n);
    }
}

// Writes what the bound leaves room for; a short count tells stdio that the
// write failed, with errno saying why (EFBIG at the bound).
ssize_t watched_write(void* cookie, const char* buf, size_t size)
{
    auto& w = *static_cast<Watched*>(cookie);
    if (w.write_failed) {
        errno = EFBIG;
        return 0;
    }
    size_t want = static_cast<size_t>(std::min<uint64_t>(size, w.rules.write_limit - w.written));
    size_t done = 0;
    int error = 0;
    while (done < want) {
        ssize_t n = w.fd >= 0 ? write(w.fd, buf + done, want - done)
                              : static_cast<ssize_t>(std::fwrite(buf + done, 1, want - done, w.inner));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    w.written += done;
    if (done == size)
        return static_cast<ssize_t>(done);
    w.write_failed = true;
    if (w.rules.tell && !session_over(w))
        w.rules.tell(lines_shown(w.written / INDEX_RECORD, error != 0 ? std::strerror(error) : ""));
    errno = error != 0 ? error : EFBIG;
    return static_cast<ssize_t>(done);
}

int watched_seek(void* cookie, off64_t* offset, int whence)
{
    auto& w = *static_cast<Watched*>(cookie);
    if (w.view.view) {
        int64_t at = *offset;
        if (w.view.seek(w.view.view, &at, whence) != 0)
            return -1;
        *offset = at;
        w.position = at;
        return 0;
    }
    if (w.fd < 0) {
        if (fseeko(w.inner, *offset, whence) != 0)
            return -1;
        *offset = ftello(w.inner);
        w.position = *offset;
        return *offset < 0 ? -1 : 0;
    }
    off64_t at = lseek(w.fd, *offset, whence);
    if (at < 0)
        return -1;
    *offset = at;
    w.position = at;
    return 0;
}

// An index that took every line it was given while its file went on past
// what the index's 32-bit offsets describe: the caller is told that the
// rest cannot be shown, and why.
void tell_if_cut(Watched& w)
{
    if (!w.rules.tell || w.write_failed || session_over(w))
        return;
    const Watched* indexed = open_watched(w.rules.indexed);
    if (indexed && indexed->furthest > INDEX_OFFSET_MOST)
        w.rules.tell(lines_shown(w.written / INDEX_RECORD, "it is 2 GiB or more"));
}

int watched_close(void* cookie)
{
    auto* w = static_cast<Watched*>(cookie);
    tell_if_cut(*w);
    int result = std::fclose(w->inner);
    void (*closed)() = w->rules.closed;
    open_streams.erase(w);
    delete w;
    if (closed)
        closed();
    return result;
}

}  // namespace

FILE* watch_stream(FILE* opened, const char* mode, const StreamRules& rules, const TextViewIo* view)
{
    if (!opened)
        return nullptr;
    auto* w = new Watched{opened, fileno(opened), view ? *view : TextViewIo{}, rules};
    w->rules.write_limit -= w->rules.write_limit % INDEX_RECORD;
    cookie_io_functions_t io{};
    io.read = watched_read;
    io.write = watched_write;
    io.seek = watched_seek;
    io.close = watched_close;
    FILE* stream = fopencookie(w, mode, io);
    if (!stream) {
        std::fclose(opened);
        delete w;
        return nullptr;
    }
    setvbuf(stream, w->buffer, _IOFBF, sizeof w->buffer);
    w->outer = stream;
    open_streams.insert(w);
    return stream;
}

void close_watched_streams()
{
    std::vector<Watched*> left(open_streams.begin(), open_streams.end());
    for (Watched* w : left)
        std::fclose(w->outer);
}

bool is_view_index(const char* path) { return path && strcasecmp(path, "VIEW.PTR") == 0; }

uint64_t automatic_view_index_limit(const char* dir)
{
    struct statvfs fs {};
    if (statvfs(dir, &fs) != 0)
        return VIEW_INDEX_MOST;
    uint64_t quarter = uint64_t{fs.f_bavail} * fs.f_frsize / 4;
    return std::clamp(quarter, VIEW_INDEX_LEAST, VIEW_INDEX_MOST);
}
