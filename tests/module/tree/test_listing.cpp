// The directory listing on the in-memory file system: the sorted file table
// and its cap, the search path in the frame's top border, paths rebuilt from
// the tree table, and the idle refresh that lists the highlighted directory
// only once the caller pauses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/test_host.h"
#include "screen/keys.h"
#include "screen/prompt.h"
#include "screen/window.h"
#include "tree/listing.h"
#include "tree/tags.h"
#include "tree/tree_scan.h"

namespace {

constexpr int FRAME = 0x1F;  // 15 on 1

// The file table as "NAME/size" words, 0 through last_file_index.
std::string files()
{
    std::string out;
    for (int16_t i = 0; i <= last_file_index; ++i) {
        if (i > 0)
            out += ' ';
        out += std::string(file_table[i].name) + "/" + std::to_string(file_table[i].size);
    }
    return out;
}

class ListingTest : public HostTest {
protected:
    void scan(int16_t drive = 2)
    {
        current_drive = drive;
        set_window(1, 1, 80, 25);
        build_tree("*.*", last_tree_index, 0);
        host.clear_log();
    }

    // The patterns of the searches for files only (mask 0), in order.
    std::vector<std::string> listed() const
    {
        std::vector<std::string> out;
        for (const HostCall& c : host.calls({HostFn::find_first}))
            if (c.a == 0)
                out.push_back(c.text);
        return out;
    }
};

TEST_F(ListingTest, FilesAreSortedByNameAsTheyArrive)
{
    host.fs.add_dir("C:\\DOCS");
    host.fs.add_file("C:\\DOCS\\ZETA.TXT", "z");
    host.fs.add_file("C:\\DOCS\\ALPHA.DOC", std::string(22, 'a'));
    host.fs.add_file("C:\\DOCS\\MID.BAT", std::string(333, 'm'), 0x21);
    host.fs.add_file("C:\\ROOT.TXT", "r");
    scan();
    read_directory(1, 0);
    EXPECT_EQ(files(), "ALPHA.DOC/22 MID.BAT/333 ZETA.TXT/1");
    read_directory(0, 0);
    EXPECT_EQ(files(), "ROOT.TXT/1");
    EXPECT_EQ(listed(), (std::vector<std::string>{"C:\\DOCS\\*.*", "C:\\*.*"}));

    // A name equal to one stored goes after it.
    last_file_index = -1;
    using Arrival = std::pair<const char*, int32_t>;
    for (auto [name, size] : {Arrival{"B", 1}, Arrival{"A", 2}, Arrival{"B", 3}, Arrival{"AA", 4}})
        insert_file(name, size);
    EXPECT_EQ(files(), "A/2 AA/4 B/1 B/3");
}

TEST_F(ListingTest, TheFirstThreeHundredFilesFoundAreKeptSorted)
{
    host.fs.add_dir("C:\\MANY");
    for (int i = 349; i >= 0; --i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03d.TXT", i);
        host.fs.add_file(std::string("C:\\MANY\\") + name).reported_size = 1000 + i;
    }
    scan();
    read_directory(1, 0);
    ASSERT_EQ(last_file_index, 299);
    for (int16_t i = 0; i <= last_file_index; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03d.TXT", i + 50);
        EXPECT_STREQ(file_table[i].name, name);
        EXPECT_EQ(file_table[i].size, 1050 + i);
    }
}

// The search path is written over the frame's top border, centred by
// (78 - length) / 2 in the window that starts at column 2.
TEST_F(ListingTest, HeaderShowsTheSearchPathCentredEvenForAnEmptyDirectory)
{
    host.fs.add_dir("C:\\DOCS");
    host.fs.add_file("C:\\DOCS\\A.TXT");
    host.fs.add_dir("C:\\EMPTY\\SUB");
    host.fs.add_file("C:\\EMPTY\\HIDDEN.TXT", "", 0x22);
    host.fs.add_file("C:\\EMPTY\\SYSTEM.SYS", "", 0x24);
    host.fs.add_file("D:\\B.TXT");
    struct Case {
        int16_t drive;
        int16_t index;
        const char* pattern;
        int start_col;
        int16_t last_file;
    } cases[] = {
        {2, 0, "C:\\*.*", 37, -1},
        {2, 1, "C:\\DOCS\\*.*", 34, 0},  // 11 characters: rounded down
        {2, 2, "C:\\EMPTY\\*.*", 34, -1},
        {3, 0, "D:\\*.*", 37, 0},
    };
    for (const Case& c : cases) {
        scan(c.drive);
        last_file_index = 5;
        read_directory(c.index, 1);
        EXPECT_EQ(last_file_index, c.last_file) << c.pattern;
        std::string border(76, '\xCD');
        border.replace(static_cast<size_t>(c.start_col - 2), std::strlen(c.pattern), c.pattern);
        EXPECT_EQ(host.oracle.row_cp437(3).substr(1, 76), border) << c.pattern;
        for (int col = 2; col <= 77; ++col)
            EXPECT_EQ(host.oracle.cell_attr(col, 3), FRAME) << c.pattern << " column " << col;
        EXPECT_EQ(listed(), std::vector<std::string>{c.pattern});
    }

    // The longest pattern a stored directory can have, 79 characters, starts
    // in window column (78 - 79) / 2 rounded down, -1, which is screen
    // column 0: its first character falls off the screen, the rest covers
    // columns 1 to 78, and the frame's corner in column 79 and column 80 are
    // left alone.
    std::string deepest = "C:";
    for (int level = 1; level <= 7; ++level)
        deepest += "\\DEPTH00" + std::to_string(level);
    deepest += "\\ABCDE.FGH";
    host.fs.add_dir(deepest);
    scan();
    set_color(15, 1);
    draw_frame(1, 3, 79, 22, "");
    read_directory(last_tree_index, 1);
    std::string pattern = deepest + "\\*.*";
    ASSERT_EQ(pattern.size(), 79u);
    EXPECT_EQ(host.oracle.row_cp437(3).substr(0, 80), pattern.substr(1) + "\xBB ");
    EXPECT_EQ(host.oracle.cell_attr(79, 3), FRAME);
    EXPECT_EQ(screen_mirror.cells[79][2].ch, 0);
    EXPECT_EQ(host.screen_diff(), "");
}

// A host whose search returns directories even when asked for files only,
// as some network drives did: the listing still keeps to files.
TestHost* loose_host = nullptr;
const PlatformTable LOOSE_TABLE = {
    [](int16_t ch) { loose_host->put_char(ch); },
    [](const char* text) { loose_host->put_string(text); },
    [](int16_t col, int16_t row) { loose_host->goto_xy(col, row); },
    [](int16_t attr) { loose_host->set_color(attr); },
    []() { return loose_host->read_key(); },
    []() { return loose_host->clock(); },
    [](HostTime* now) { loose_host->time_of_day(now); },
    [](int16_t function, const char* parameter) { return loose_host->menu_function(function, parameter); },
    []() { return loose_host->get_work_path(); },
    [](const char* pattern, uint8_t, DosFind* find) {
        return loose_host->find_first(pattern, DOS_ATTR_DIRECTORY, find);
    },
    [](DosFind* find) { return loose_host->find_next(find); },
    [](DosFind* find) { loose_host->find_close(find); },
    [](const char* path, const char* mode) { return loose_host->open_file(path, mode); },
    [](size_t bytes) { return loose_host->allocate(bytes); },
    [](void* block) { loose_host->release(block); },
};

TEST_F(ListingTest, DirectoriesFoundByTheSearchAreNotFiles)
{
    host.fs.dot_entries = true;
    host.fs.add_dir("C:\\MIXED\\SUB");
    host.fs.add_file("C:\\MIXED\\B.TXT", "bb");
    host.fs.add_dir("C:\\MIXED\\SUB2");
    host.fs.add_file("C:\\MIXED\\A.TXT", "a");
    scan();
    loose_host = &host;
    install_platform(&LOOSE_TABLE);
    read_directory(1, 0);
    host.install();
    EXPECT_EQ(render(host.calls({HostFn::find_first, HostFn::find_next})),
              R"(find_first("C:\MIXED\*.*",10)=. find_next=.. find_next=SUB find_next=B.TXT)"
              R"( find_next=SUB2 find_next=A.TXT find_next=18)");
    EXPECT_EQ(files(), "A.TXT/1 B.TXT/2");
}

// OLD lies under BIN under TOOLS, with DOC's subtree between TOOLS and BIN
// and X between BIN and OLD: the walk back skips both.
TEST_F(ListingTest, TreePathsWalkBackOverOtherSubtrees)
{
    host.fs.add_dir("C:\\TOOLS\\DOC\\A\\B");
    host.fs.add_dir("C:\\TOOLS\\BIN\\X");
    host.fs.add_dir("C:\\TOOLS\\BIN\\OLD");
    host.fs.add_dir("C:\\WORK");
    scan();
    const char* paths[] = {"",
                           "\\TOOLS",
                           "\\TOOLS\\DOC",
                           "\\TOOLS\\DOC\\A",
                           "\\TOOLS\\DOC\\A\\B",
                           "\\TOOLS\\BIN",
                           "\\TOOLS\\BIN\\X",
                           "\\TOOLS\\BIN\\OLD",
                           "\\WORK"};
    ASSERT_EQ(last_tree_index, 8);
    for (int16_t i = 1; i <= last_tree_index; ++i) {
        char buffer[PATH_SIZE] = "C:";
        EXPECT_EQ(build_tree_path(buffer, i), 0) << i;
        EXPECT_EQ(std::string(buffer), std::string("C:") + paths[i]) << i;
    }

    // "\TOOLS\BIN\OLD" is 14 characters; 79 fit with the NUL. A path that
    // would not fit leaves the buffer as it was, also when only the last
    // name is too long.
    struct Case {
        size_t before;
        int16_t result;
    } cases[] = {{65, 0}, {66, 1}, {70, 1}};
    for (const Case& c : cases) {
        char buffer[PATH_SIZE];
        std::string prefix(c.before, 'P');
        std::strcpy(buffer, prefix.c_str());
        EXPECT_EQ(build_tree_path(buffer, 7), c.result) << c.before;
        EXPECT_EQ(std::string(buffer), c.result == 0 ? prefix + paths[7] : prefix) << c.before;
    }
}

// Twelve directories under the root, each with one file.
void add_twelve_directories(MemFs& fs)
{
    for (int i = 1; i <= 12; ++i) {
        char dir[16];
        std::snprintf(dir, sizeof dir, "C:\\DIR%02d", i);
        fs.add_file(std::string(dir) + "\\F" + std::to_string(i) + ".TXT", std::string(i, 'x'));
    }
}

TEST_F(ListingTest, QuickMovesReadNoDirectoryUntilTheCallerPauses)
{
    add_twelve_directories(host.fs);
    for (int i = 0; i < 10; ++i)  // quick, but not at once: under a time unit apart
        host.pause(200).type("2");
    host.pause(PAUSE_FOR_REFRESH_MS)
        .pause(PAUSE_FOR_REFRESH_MS)
        .type("2")
        .key(KEY_ESC)
        .pause(PAUSE_AFTER_ESCAPE_MS);
    EXPECT_EQ(module_entry(0, 0, 0), 0);
    EXPECT_TRUE(host.script_done());
    EXPECT_EQ(host.screen_diff(), "");

    // One listing in the whole run, after the tenth key and before the
    // eleventh, of the directory highlighted then.
    int keys_before = -1;
    int keys = 0;
    for (const HostCall& c : host.log) {
        keys += c.fn == HostFn::read_key && c.a != 0;
        if (c.fn == HostFn::find_first && c.a == 0)
            keys_before = keys;
    }
    EXPECT_EQ(listed(), std::vector<std::string>{"C:\\DIR10\\*.*"});
    EXPECT_EQ(keys_before, 10);
    EXPECT_NE(host.oracle.row_cp437(3).find("C:\\DIR10\\*.*"), std::string::npos);
    EXPECT_EQ(host.oracle.row_cp437(4).substr(40, 20), "    F10.TXT       10");
    EXPECT_EQ(host.oracle.row_cp437(5).substr(40, 38), std::string(38, ' '));

    // The move after the refresh drew in the tree pane, where it belonged.
    EXPECT_EQ(host.oracle.row_cp437(14).substr(1, 8), "   DIR10");
    EXPECT_EQ(host.oracle.cell_attr(2, 14), 0x1E);
    EXPECT_EQ(host.oracle.row_cp437(15).substr(1, 8), "   DIR11");
    EXPECT_EQ(host.oracle.cell_attr(2, 15), 0x5F);
    EXPECT_EQ(host.oracle.cell_attr(39, 15), 0x5F);
    EXPECT_EQ(file_pane_stale, 1);  // that move's rows made the pane stale again
}

// read_key run directly, as an operation waiting for a key would: the
// refresh comes once per wait and only while the file pane is stale, never
// before the tags exist, and leaves window, colour and cursor as they were.
TEST_F(ListingTest, IdleRefreshKeepsTheWaitingOperationsWindowColourAndCursor)
{
    add_twelve_directories(host.fs);
    scan();
    selected_tree_index = 3;
    file_pane_stale = 1;
    file_pane_at_top = 0;
    set_window(5, 6, 30, 12);
    set_color(3, 4);
    goto_xy(7, 3);
    const WindowState waiting = current_window;

    host.pause(PAUSE_FOR_REFRESH_MS).type("a");
    EXPECT_EQ(read_key(), 'a');
    EXPECT_EQ(listed().size(), 0u);  // no tags yet: start-up is not done

    ASSERT_EQ(allocate_tags(), 0);
    clear_all_tags();
    host.pause(PAUSE_FOR_REFRESH_MS).type("b").pause(PAUSE_FOR_REFRESH_MS).type("c");
    EXPECT_EQ(read_key(), 'b');
    EXPECT_EQ(read_key(), 'c');
    EXPECT_EQ(listed(), std::vector<std::string>{"C:\\DIR03\\*.*"});
    EXPECT_EQ(host.oracle.row_cp437(4).substr(40, 20), "    F3.TXT        3 ");
    EXPECT_EQ(host.oracle.cell_attr(41, 4), 0x1E);  // no row highlighted
    EXPECT_EQ(file_pane_stale, 0);
    EXPECT_EQ(file_pane_at_top, 1);

    EXPECT_EQ(std::memcmp(&current_window, &waiting, sizeof waiting), 0);
    EXPECT_EQ(host.oracle.cursor_col(), 11);
    EXPECT_EQ(host.oracle.cursor_row(), 8);
    put_char('Q');
    EXPECT_EQ(host.oracle.cell_char(11, 8), 'Q');
    EXPECT_EQ(host.oracle.cell_attr(11, 8), 0x43);
    EXPECT_EQ(host.screen_diff(), "");
    release_tags();
}

}  // namespace
