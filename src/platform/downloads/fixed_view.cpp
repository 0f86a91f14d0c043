// Copies of checked files, made in the kernel where it can.
#include "platform/downloads/fixed_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

// Blocks small enough that a cancel or a hang-up is seen within moments.
constexpr uint64_t BLOCK = uint64_t(8) << 20;

// A new file in dir that has no name: O_TMPFILE, or where the file system
// cannot do that, a file made and unlinked at once.
int open_unnamed(const std::string& dir)
{
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    std::string path = dir + "/.view-XXXXXX";
    fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0)
        unlink(path.c_str());
    return fd;
}

// Copies up to length bytes at offset, to the same offset; the bytes
// copied (0 at the source's end), or -1 with errno.
int64_t copy_block(int source, int target, uint64_t offset, uint64_t length)
{
    loff_t in = loff_t(offset);
    loff_t out = loff_t(offset);
    ssize_t n;
    do {
        n = copy_file_range(source, &in, target, &out, size_t(length), 0);
    } while (n < 0 && errno == EINTR);
    if (n >= 0 ||
        (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM))
        return n;
    // Across file systems the kernel may refuse; read and write instead.
    char block[65536];
    size_t want = length < sizeof block ? size_t(length) : sizeof block;
    do {
        n = pread(source, block, want, off_t(offset));
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return n;
    for (ssize_t done = 0; done < n;) {
        ssize_t w = pwrite(target, block + done, size_t(n - done), off_t(offset) + done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w == 0)
            errno = ENOSPC;
        if (w <= 0)
            return -1;
        done += w;
    }
    return n;
}

// Where the source's next data lies at or after at, at most end: a hole (a
// sparse file's unwritten stretch) reads as zeros, so it is left a hole in
// the copy rather than written out in full. at itself where the file
// system cannot tell.
uint64_t next_data(int source, uint64_t at, uint64_t end)
{
    off_t data = lseek(source, off_t(at), SEEK_DATA);
    if (data < 0)
        return errno == ENXIO ? end : at;
    return uint64_t(data) < end ? uint64_t(data) : end;
}

// Where the stretch of data at at ends (the next hole, or the file's end),
// at most end; end where the file system cannot tell.
uint64_t data_end(int source, uint64_t at, uint64_t end)
{
    off_t hole = lseek(source, off_t(at), SEEK_HOLE);
    if (hole < 0 || uint64_t(hole) <= at)
        return end;
    return uint64_t(hole) < end ? uint64_t(hole) : end;
}

// The receiver is told the mode and date along with the size.
int copy_attributes(int source, int target)
{
    struct stat st;
    if (fstat(source, &st) != 0)
        return errno;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (fchmod(target, st.st_mode & 0777) != 0 || futimens(target, times) != 0)
        return errno;
    return 0;
}

}  // namespace

FixedView make_fixed_view(int source, uint64_t bytes, const std::string& dir, const ViewProgress& progress)
{
    FixedView v;
    UniqueFd target(open_unnamed(dir));
    if (!target.valid()) {
        v.error = errno ? errno : EIO;
        return v;
    }
    while (v.got < bytes) {
        if (uint64_t data = next_data(source, v.got, bytes); data > v.got) {
            struct stat st;
            if (fstat(source, &st) != 0) {
                v.error = errno;
                return v;
            }
            if (uint64_t(st.st_size) < data) {
                v.status = ViewStatus::shrank;
                return v;
            }
            v.got = data;
            if (v.got == bytes)
                break;
        }
        uint64_t left = data_end(source, v.got, bytes) - v.got;
        int64_t n = copy_block(source, target.get(), v.got, left < BLOCK ? left : BLOCK);
        if (n < 0) {
            // A write that took nothing leaves no errno of its own.
            v.error = errno ? errno : EIO;
            return v;
        }
        if (n == 0) {
            v.status = ViewStatus::shrank;
            return v;
        }
        v.got += uint64_t(n);
        if (v.got < bytes && !progress(v.got)) {
            v.status = ViewStatus::cancelled;
            return v;
        }
    }
    // A hole at the end is the copy's length, not data of its own.
    if (ftruncate(target.get(), off_t(bytes)) != 0) {
        v.error = errno;
        return v;
    }
    if (int error = copy_attributes(source, target.get())) {
        v.error = error;
        return v;
    }
    v.status = ViewStatus::made;
    v.fd = std::move(target);
    return v;
}
