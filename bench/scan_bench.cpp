// A full tree walk through the DOS view, as the module's tree scan does it
// (pre-order, one search per folder, each search naming its folder by its
// full DOS path), against `find DIR -type d` on the same 500-folder tree,
// and the same rescan of a tree of 300 folders of 700 files each; searches
// in and below a drive whose top folder holds 100,000 planted entries,
// against `find DIR -maxdepth 1` on that folder; the listing of the first
// 300 files of that folder and of one of 1,000,000 files, read afresh each
// time (nothing kept), against `ls -f DIR | wc -l`; and, at the end, the
// memory that the kept views of 12 folders of 20,000 long names take and
// the peak memory of one read of the folder of 1,000,000.
//
// The trees are left to settle before anything is measured, as a sysop's
// tree is: a folder changed within the last moments is read afresh on every
// search, by design.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/dosfs.h"
#include "platform/files/dosfs_internal.h"
#include "platform/files/folder_views.h"

extern char** environ;

namespace {

std::string tree_root;
std::string files_root;
std::string long_root;
std::string crowded_root;
std::string crowded_below;  // a DOS path of a folder in the crowded top folder
std::string million_root;

constexpr int CROWDED_FILES = 100000;
constexpr int CROWDED_FOLDERS = 100;
constexpr int MILLION_FILES = 1000000;
constexpr int LISTED_FILES = 300;  // what the file pane takes of a folder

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

// A top folder planted with files (hard links, so it is quick, of a new file
// every 50,000: ext4 allows 65,000 links to one) and a few folders among
// them, each with three files.
bool build_crowded(const std::string& dir)
{
    std::string first;
    for (int i = 0; i < CROWDED_FILES; ++i) {
        std::string name = dir + "/f" + std::to_string(i) + ".txt";
        if (i % 50000 == 0) {
            first = name;
            std::ofstream(first) << "x";
        } else if (link(first.c_str(), name.c_str()) != 0) {
            std::perror(name.c_str());
            return false;
        }
    }
    for (int i = 0; i < CROWDED_FOLDERS; ++i) {
        std::string sub = dir + "/sub" + std::to_string(i);
        mkdir(sub.c_str(), 0755);
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            std::ofstream(sub + "/" + name) << name;
    }
    return true;
}

// count names in dir, hard links of a new file every 50,000 as above, each
// name made by name_of from its number.
template <typename NameOf> bool plant_links(const std::string& dir, int count, NameOf name_of)
{
    mkdir(dir.c_str(), 0755);
    std::string first;
    for (int i = 0; i < count; ++i) {
        std::string name = dir + "/" + name_of(i);
        if (i % 50000 == 0) {
            first = name;
            std::ofstream(first) << "x";
        } else if (link(first.c_str(), name.c_str()) != 0) {
            std::perror(name.c_str());
            return false;
        }
    }
    return true;
}

// 15 folders with 19 folders each: 300 folders of 700 files.
bool build_files_tree(const std::string& dir)
{
    auto file = [](int i) { return "file" + std::to_string(i) + ".txt"; };
    for (int i = 0; i < 15; ++i) {
        std::string top = dir + "/dir" + std::to_string(i);
        if (!plant_links(top, 700, file))
            return false;
        for (int j = 0; j < 19; ++j) {
            if (!plant_links(top + "/sub" + std::to_string(j), 700, file))
                return false;
        }
    }
    return true;
}

// 12 folders of 20,000 names of about 180 characters.
bool build_long_names(const std::string& dir)
{
    for (int i = 0; i < 12; ++i) {
        auto name = [i](int k) {
            return "A long file name " + std::string(150, 'x') + " number " + std::to_string(k) +
                   " of folder " + std::to_string(i) + ".txt";
        };
        if (!plant_links(dir + "/folder" + std::to_string(i), 20000, name))
            return false;
    }
    return true;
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

// Every entry of one search; how many there were.
int search_all(const char* pattern)
{
    int found = 0;
    DosFind find;
    for (int16_t r = dosfs_find_first(pattern, DOS_ATTR_DIRECTORY, &find); r == 0; r = dosfs_find_next(&find))
        ++found;
    dosfs_find_close(&find);
    return found;
}

bool map_drives()
{
    std::string error;
    if (dosfs_map_drive('C', tree_root, error) && dosfs_map_drive('D', crowded_root, error) &&
        dosfs_map_drive('E', files_root, error) && dosfs_map_drive('F', long_root, error) &&
        dosfs_map_drive('G', million_root, error))
        return true;
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
}

// Walks the drive once an iteration, folder views kept from one walk to
// the next; folders is how many the walk must find.
void walk_each(benchmark::State& state, const char* drive, int folders)
{
    int found = 0;
    for (auto _ : state) {
        std::string path = drive;
        found = walk(path);
    }
    if (found != folders)
        state.SkipWithError("the walk did not find every folder");
}

// The walk as the browser repeats it while the caller moves through the
// tree.
void dosfs_walk(benchmark::State& state) { walk_each(state, "C:", 500); }

// The first walk of a session, with nothing kept: drives mapped afresh.
void dosfs_walk_cold(benchmark::State& state)
{
    int folders = 0;
    for (auto _ : state) {
        state.PauseTiming();
        dosfs_unmap_all();
        map_drives();
        state.ResumeTiming();
        std::string path = "C:";
        folders = walk(path);
    }
    if (folders != 500)
        state.SkipWithError("the walk did not find 500 folders");
}

// The rescan of an unchanged tree of files, as S then C gives it.
void dosfs_rescan_files(benchmark::State& state) { walk_each(state, "E:", 300); }

void crowded_search_top(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(search_all("D:\\*.*"));
}

void crowded_search_below(benchmark::State& state)
{
    int found = 0;
    for (auto _ : state)
        found = search_all(crowded_below.c_str());
    if (found != 3)
        state.SkipWithError("the search below did not find three files");
}

// The first files of a folder as the file pane lists them, the folder read
// afresh (no view kept); the DOS name of the first one.
std::string list_first_files(const char* pattern)
{
    forget_folder_views();
    DosFind find;
    std::string first;
    int taken = 0;
    for (int16_t r = dosfs_find_first(pattern, 0, &find); r == 0 && taken < LISTED_FILES;
         r = dosfs_find_next(&find)) {
        if (taken++ == 0)
            first = find.name;
    }
    dosfs_find_close(&find);
    return first;
}

void list_each(benchmark::State& state, const char* pattern, const char* first)
{
    std::string found;
    for (auto _ : state)
        found = list_first_files(pattern);
    if (found != first)
        state.SkipWithError(("the listing began with " + found).c_str());
}

void crowded_list_cold(benchmark::State& state) { list_each(state, "D:\\*.*", "F0.TXT"); }

void million_list_cold(benchmark::State& state) { list_each(state, "G:\\*.*", "N0000000.DAT"); }

// Runs the command to /dev/null once per iteration.
void spawn_each(benchmark::State& state, std::vector<std::string> args)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid;
        int status = 0;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0 ||
            waitpid(pid, &status, 0) < 0 || status != 0) {
            state.SkipWithError("the peer failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

void find_type_d(benchmark::State& state) { spawn_each(state, {"find", tree_root, "-type", "d"}); }

void find_files_tree(benchmark::State& state) { spawn_each(state, {"find", files_root, "-type", "d"}); }

void find_crowded_top(benchmark::State& state)
{
    spawn_each(state, {"find", crowded_root, "-maxdepth", "1"});
}

void ls_count_crowded(benchmark::State& state)
{
    spawn_each(state, {"sh", "-c", "ls -f '" + crowded_root + "' | wc -l"});
}

void ls_count_million(benchmark::State& state)
{
    spawn_each(state, {"sh", "-c", "ls -f '" + million_root + "' | wc -l"});
}

// Keeps each benchmark's time for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> time;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            time[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratio(const char* label, const std::string& ours, const std::string& peer)
    {
        if (time.count(ours) && time.count(peer))
            std::printf("%s: %.2f\n", label, time[ours] / time[peer]);
    }
};

// A figure of the process's memory in KiB from /proc (VmRSS: resident now,
// VmHWM: the peak since the last reset).
long status_kib(const char* field = "VmRSS:")
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}

long resident_kib() { return status_kib(); }

// The most memory one listing of the pattern's folder, read afresh, takes
// above what the process held before, in KiB: the heap's free memory is
// given back and the peak reset first.
long listing_peak_kib(const char* pattern)
{
    forget_folder_views();
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    long before = status_kib();
    list_first_files(pattern);
    return status_kib("VmHWM:") - before;
}

std::string make_folder()
{
    char tmpl[] = "/tmp/varok-scan-XXXXXX";
    return mkdtemp(tmpl) ? tmpl : "";
}

void remove_folder(const std::string& dir)
{
    std::string rm = "rm -rf '" + dir + "'";
    if (std::system(rm.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", dir.c_str());
}

// The name of a folder of the crowded top folder.
std::string listed_folder()
{
    DosFind find;
    for (int16_t r = dosfs_find_first("D:\\SUB*", DOS_ATTR_DIRECTORY, &find); r == 0;
         r = dosfs_find_next(&find)) {
        if (find.attrib == DOS_ATTR_DIRECTORY) {
            std::string name = find.name;
            dosfs_find_close(&find);
            return name;
        }
    }
    return "";
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    tree_root = make_folder();
    crowded_root = make_folder();
    files_root = make_folder();
    long_root = make_folder();
    std::string million_top = make_folder();
    if (tree_root.empty() || crowded_root.empty() || files_root.empty() || long_root.empty() ||
        million_top.empty())
        return 1;
    build_tree(tree_root, 0);
    million_root = million_top + "/m";
    auto million_name = [](int k) {
        char name[16];
        std::snprintf(name, sizeof name, "N%07d.DAT", k);
        return std::string(name);
    };
    if (!build_crowded(crowded_root) || !build_files_tree(files_root) || !build_long_names(long_root) ||
        !plant_links(million_root, MILLION_FILES, million_name))
        return 1;
    std::this_thread::sleep_for(DOSFS_SETTLE_TIME + std::chrono::milliseconds(200));
    if (!map_drives())
        return 1;
    crowded_below = "D:\\" + listed_folder() + "\\*.*";
    benchmark::RegisterBenchmark("dosfs_walk", dosfs_walk)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("dosfs_walk_cold", dosfs_walk_cold)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("find_type_d", find_type_d)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("dosfs_rescan_files", dosfs_rescan_files)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("find_files_tree", find_files_tree)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("crowded_search_top", crowded_search_top)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("crowded_search_below", crowded_search_below)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("find_crowded_top", find_crowded_top)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("crowded_list_cold", crowded_list_cold)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("ls_count_crowded", ls_count_crowded)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("million_list_cold", million_list_cold)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("ls_count_million", ls_count_million)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Twice over the long names: the second walk finds what the first kept.
    dosfs_unmap_all();
    map_drives();
    long before = resident_kib();
    for (int round = 0; round < 2; ++round) {
        std::string path = "F:";
        walk(path);
    }
    long after = resident_kib();
    long million_peak = listing_peak_kib("G:\\*.*");
    dosfs_unmap_all();
    remove_folder(tree_root);
    remove_folder(crowded_root);
    remove_folder(files_root);
    remove_folder(long_root);
    remove_folder(million_top);
    reporter.print_ratio("walk / find -type d", "dosfs_walk", "find_type_d");
    reporter.print_ratio("first walk / find -type d", "dosfs_walk_cold", "find_type_d");
    reporter.print_ratio("rescan of 300 x 700 files / find -type d", "dosfs_rescan_files", "find_files_tree");
    reporter.print_ratio("crowded top search / find -maxdepth 1", "crowded_search_top", "find_crowded_top");
    reporter.print_ratio("crowded search below / find -maxdepth 1", "crowded_search_below",
                         "find_crowded_top");
    reporter.print_ratio("listing 300 of 100,000 files afresh / ls -f | wc -l", "crowded_list_cold",
                         "ls_count_crowded");
    reporter.print_ratio("listing 300 of 1,000,000 files afresh / ls -f | wc -l", "million_list_cold",
                         "ls_count_million");
    std::printf("kept views of 12 folders of 20,000 long names: %.1f MB resident\n",
                (after - before) / 1024.0);
    std::printf("peak memory of one read of a folder of 1,000,000 files: %.1f MB\n", million_peak / 1024.0);
    return 0;
}
