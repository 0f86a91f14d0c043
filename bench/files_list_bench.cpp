// Builds the files list of one folder mapped as drive C: and prints the
// time it took, the lines' size and the peak memory, for
// files_list_bench.sh to set against find's walk of the same folder. With
// SINCE (seconds since the epoch) the list of the files new since then is
// built in the same walk, as a session builds it, and its size is printed
// too (find_file_bench.sh sets that against find -newermt).
//   files_list_bench DIR WORK [SINCE]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/files/dosfs.h"
#include "platform/files/drive_walk.h"
#include "platform/files/files_list.h"

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: files_list_bench DIR WORK [SINCE]\n");
        return 2;
    }
    std::string error;
    if (!dosfs_map_drive('C', argv[1], error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    NewFilesList new_files;
    if (argc == 4) {
        new_files.name = "NEWFILES.TXT";
        new_files.since_ns = std::stoll(argv[3]) * 1000000000LL;
        new_files.since_text = argv[3];
    }
    FilesLists lists(DEFAULT_FILES_LIST, argv[2], new_files);
    std::string path;
    int64_t size = 0;
    auto start = std::chrono::steady_clock::now();
    bool built = lists.ready('C', path, size);
    double build = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    lists.ready('C', path, size);
    double check = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The walk alone, for the share the lines take.
    start = std::chrono::steady_clock::now();
    size_t walked = 0;
    dosfs_walk_drive('C', MAX_LIST_DEPTH, [&](const WalkedFolder& f) {
        walked += f.files.size();
        return true;
    });
    double walk = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const ListTotals& t = lists.totals('C');
    std::printf("build %.6f\ncheck %.6f\nwalk %.6f\nfiles %llu\nbytes %lld\nrss_kb %ld\n", build, check, walk,
                static_cast<unsigned long long>(t.files), static_cast<long long>(size), usage.ru_maxrss);
    if (argc == 4)
        std::printf("new_bytes %lld\n",
                    static_cast<long long>(lists.virtual_files().back()->known_size('C')));
    dosfs_unmap_all();
    return built ? 0 : 1;
}
