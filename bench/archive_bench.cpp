// What V costs on archives: the listing the viewer would show, made as
// the browser's open makes it, best of a few runs, with its size, how it
// ended and the peak memory, for archive_bench.sh to set against bsdtar
// and unzip listing the same files.
//   archive_bench RUNS FILE...
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/files/archive_view.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: archive_bench RUNS FILE...\n");
        return 2;
    }
    int runs = std::atoi(argv[1]);
    for (int i = 2; i < argc; ++i) {
        double best = 1e9;
        std::string last_line;
        size_t bytes = 0;
        for (int run = 0; run < runs; ++run) {
            FILE* raw = std::fopen(argv[i], "rb");
            if (!raw) {
                std::perror(argv[i]);
                return 1;
            }
            auto start = std::chrono::steady_clock::now();
            FILE* shown = archive_view_open(raw, argv[i]);
            std::string text;
            char block[65536];
            size_t n;
            while ((n = std::fread(block, 1, sizeof block, shown)) > 0)
                text.append(block, n);
            std::fclose(shown);
            best = std::min(best,
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            bytes = text.size();
            // The totals, or the reason reading stopped.
            size_t at = text.find("\r\n\r\n", text.find("-----"));
            last_line =
                at == std::string::npos ? "" : text.substr(at + 4, text.find("\r\n", at + 4) - at - 4);
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("%s\t%.3f\t%zu\t%ld\t%s\n", argv[i], best, bytes, usage.ru_maxrss, last_line.c_str());
    }
    return 0;
}
