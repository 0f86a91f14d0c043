// Times the viewer's open and its search on one file, for viewer_bench.sh
// to compare with its peers on the same file.
//
//   viewer_bench FILE STRING   prints "open SECONDS" (the index built and
//                              the first page painted), "search SECONDS"
//                              (from the first line to the first hit),
//                              then the pager's drawing: "jumps SECONDS" for
//                              2,000 pages painted at places spread over the
//                              file, "scroll SECONDS" for 20,000 page downs
//                              from the top (with INDEX_ONLY set in the
//                              environment, only the open runs; with
//                              TEXT_VIEW set, the file is read through the
//                              host's DOS text view, as the browser reads a
//                              Linux text file; either way through the
//                              watched stream the host gives the browser)
//
// The module runs on a minimal host: terminal output is dropped, files are
// opened with stdio in the current directory, keys come from the module's
// own queue (the search string and Enter, then one key for the not-found
// prompt).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "list/list_view.h"
#include "platform.h"
#include "platform/door/module_streams.h"
#include "platform/files/text_view.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "state.h"
#include "viewer/pager.h"
#include "viewer/view_index.h"

namespace {

void ignore_char(int16_t) {}
void ignore_string(const char*) {}
void ignore_position(int16_t, int16_t) {}
int16_t no_key() { return 'N'; }
uint32_t tick_clock()
{
    static uint32_t ticks;
    return ++ticks;
}
void no_time(HostTime* t) { std::memset(t, 0, sizeof *t); }
int16_t no_menu(int16_t, const char*) { return 0; }
const char* work_path() { return ".\\"; }
int16_t no_find(const char*, uint8_t, DosFind*) { return 1; }
int16_t no_next(DosFind*) { return 1; }
void no_close(DosFind*) {}
FILE* open_plain(const char* path, const char* mode) { return std::fopen(path, mode); }

const PlatformTable BENCH_HOST = {
    ignore_char, ignore_string, ignore_position, ignore_char, no_key,     tick_clock,  no_time,   no_menu,
    work_path,   no_find,       no_next,         no_close,    open_plain, std::malloc, std::free,
};

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: viewer_bench FILE STRING\n");
        return 2;
    }
    install_platform(&BENCH_HOST);
    reset_module_state();
    FILE* viewed = std::fopen(argv[1], "rb");
    if (viewed == nullptr) {
        std::perror(argv[1]);
        return 2;
    }
    TextViewIo view;
    if (std::getenv("TEXT_VIEW") != nullptr)
        viewed = text_view_open(viewed, &view);
    // The binary hands the browser every file through a watched stream,
    // which stops reads once the session is over; so does the benchmark.
    viewed = watch_stream(viewed, "rb", StreamRules{}, &view);
    // V to the first page: the index, VIEW.PTR opened again, one page.
    set_window(1, 3, 79, 23);
    auto start = std::chrono::steady_clock::now();
    if (build_viewer_index(viewed) != 0)
        return 1;
    attach_viewer_streams(std::fopen("VIEW.PTR", "rb"), viewed);
    ListIndex first = 0;
    ListIndex last = 0;
    paint_viewer_page(first, last, VIEWER_ROWS);
    std::printf("open %.3f\n", seconds_since(start));
    if (std::getenv("INDEX_ONLY") != nullptr)
        return 0;

    for (const char* p = argv[2]; *p != '\0'; ++p)
        push_key(static_cast<uint8_t>(*p));
    push_key(13);
    push_key(' ');  // answers the not-found prompt
    uint8_t result = 0;
    start = std::chrono::steady_clock::now();
    ListIndex hit = find_in_file(0, last, result);
    std::printf("search %.3f\n", seconds_since(start));
    std::printf("lines %ld hit %ld\n", static_cast<long>(last + 1),
                static_cast<long>(result == 27 ? -1 : hit));

    // The drawing goes nowhere, so what is timed is fetching the lines.
    constexpr int JUMPS = 2000;
    constexpr int PAGE_DOWNS = 20000;
    start = std::chrono::steady_clock::now();
    for (int k = 0; k < JUMPS; ++k) {
        ListIndex current = static_cast<ListIndex>(int64_t{last} * k / JUMPS);
        goto_xy(1, 1);
        paint_viewer_page(current, last, VIEWER_ROWS);
    }
    std::printf("jumps %.3f\n", seconds_since(start));
    ListIndex current = 0;
    goto_xy(1, 1);
    paint_viewer_page(current, last, VIEWER_ROWS);
    start = std::chrono::steady_clock::now();
    for (int k = 0; k < PAGE_DOWNS; ++k) {
        push_key('3');
        ListView(current, 0, last, VIEWER_ROWS, draw_viewer_line, 1, 14, 5, 15);
    }
    std::printf("scroll %.3f\n", seconds_since(start));
    return 0;
}
