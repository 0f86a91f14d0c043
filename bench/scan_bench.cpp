// A full tree walk through the DOS view, as the module's tree scan does it
// (pre-order, one search per folder, each search naming its folder by its
// full DOS path), against `find DIR -type d` on the same 500-folder tree.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "platform/dosfs.h"

extern char** environ;

namespace {

std::string tree_root;

// 10 folders, 7 in each, 6 in each of those: 500 folders, every third with a
// long mixed-case name that needs an alias, and three files in each.
void build_tree(const std::string& dir, int level)
{
    static const int fan_out[] = {10, 7, 6};
    for (int i = 0; i < fan_out[level]; ++i) {
        std::string name = i % 3 == 0 ? "Long Folder Name " + std::to_string(i) : "dir" + std::to_string(i);
        std::string sub = dir + "/" + name;
        mkdir(sub.c_str(), 0755);
        std::ofstream(sub + "/readme.txt") << "read me";
        std::ofstream(sub + "/A long file name.txt") << "long";
        std::ofstream(sub + "/DATA.BIN") << "0123456789";
        if (level < 2)
            build_tree(sub, level + 1);
    }
}

// Searches the folder named by path and enters each subfolder in turn;
// returns the number of folders found below it.
int walk(std::string& path)
{
    int folders = 0;
    size_t length = path.size();
    DosFind find;
    for (int16_t r = dosfs_find_first((path + "\\*.*").c_str(), DOS_ATTR_DIRECTORY, &find); r == 0;
         r = dosfs_find_next(&find)) {
        if (find.attrib != DOS_ATTR_DIRECTORY)
            continue;
        path += '\\';
        path += find.name;
        folders += 1 + walk(path);
        path.resize(length);
    }
    dosfs_find_close(&find);
    return folders;
}

void dosfs_walk(benchmark::State& state)
{
    int folders = 0;
    for (auto _ : state) {
        std::string path = "C:";
        folders = walk(path);
    }
    if (folders != 500)
        state.SkipWithError("the walk did not find 500 folders");
}

void find_type_d(benchmark::State& state)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("find"), tree_root.data(), const_cast<char*>("-type"),
                    const_cast<char*>("d"), nullptr};
    for (auto _ : state) {
        pid_t pid;
        int status = 0;
        if (posix_spawnp(&pid, "find", &actions, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) < 0 ||
            status != 0) {
            state.SkipWithError("find failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

// Keeps each benchmark's time for the ratio printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> time;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            time[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    char tmpl[] = "/tmp/varok-scan-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    tree_root = tmpl;
    build_tree(tree_root, 0);
    std::string error;
    if (!dosfs_map_drive('C', tree_root, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    benchmark::RegisterBenchmark("dosfs_walk", dosfs_walk)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("find_type_d", find_type_d)->Unit(benchmark::kMillisecond)->UseRealTime();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    dosfs_unmap_all();
    std::string rm = "rm -rf '" + tree_root + "'";
    if (std::system(rm.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", tree_root.c_str());
    if (reporter.time.count("dosfs_walk") && reporter.time.count("find_type_d"))
        std::printf("walk / find -type d: %.2f\n", reporter.time["dosfs_walk"] / reporter.time["find_type_d"]);
    return 0;
}
