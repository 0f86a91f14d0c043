// Times what a download costs before and as the sender reads it, for
// download_bench.sh to compare with cat and cp on the same file.
//
//   download_bench FILE WORKDIR   prints "direct SECONDS": FILE read once
//                                 through /proc/self/fd, as a sender read
//                                 the held file before; "copy SECONDS": the
//                                 copy of it as checked made in WORKDIR
//                                 (fixed_view.h); "copied SECONDS": the copy
//                                 and then the sender's read of the copy
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/downloads/fixed_view.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads the file open on fd to its end by its /proc path, as sz opens it.
bool read_through_proc(int fd)
{
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    static char block[1 << 16];
    ssize_t n;
    while ((n = read(in, block, sizeof block)) > 0) {}
    close(in);
    return n == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: download_bench FILE WORKDIR\n");
        return 2;
    }
    UniqueFd file(open(argv[1], O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!file.valid() || fstat(file.get(), &st) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    auto start = std::chrono::steady_clock::now();
    if (!read_through_proc(file.get()))
        return 1;
    std::printf("direct %.4f\n", seconds_since(start));

    start = std::chrono::steady_clock::now();
    FixedView view = make_fixed_view(file.get(), uint64_t(st.st_size), argv[2]);
    if (view.status != ViewStatus::made) {
        std::fprintf(stderr, "download_bench: no copy: %d\n", view.error);
        return 1;
    }
    double copy = seconds_since(start);
    std::printf("copy %.4f\n", copy);
    if (!read_through_proc(view.fd.get()))
        return 1;
    std::printf("copied %.4f\n", seconds_since(start));
    return 0;
}
