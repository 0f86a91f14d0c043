// The tree scan on the in-memory file system: pre-order with levels, search
// order kept, which entries become directories of the tree, the drive's root
// name, the 500-entry table and paths too long for the 80-byte buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/test_host.h"
#include "screen/window.h"
#include "tree/listing.h"
#include "tree/tree_scan.h"

namespace {

// The table as "name/level" words, entry 0 through last_tree_index.
std::string tree()
{
    std::string out;
    for (int16_t i = 0; i <= last_tree_index; ++i) {
        if (i > 0)
            out += ' ';
        out += std::string(tree_table[i].name) + "/" + std::to_string(tree_table[i].level);
    }
    return out;
}

class TreeScanTest : public HostTest {
protected:
    void scan(int16_t drive = 2)
    {
        current_drive = drive;
        set_window(1, 1, 80, 25);
        host.clear_log();
        build_tree("*.*", last_tree_index, 0);
    }

    // The patterns of every directory search the scan started.
    std::vector<std::string> searched() const
    {
        std::vector<std::string> out;
        for (const HostCall& c : host.calls({HostFn::find_first}))
            out.push_back(c.text + (c.a == DOS_ATTR_DIRECTORY ? "" : " mask " + std::to_string(c.a)));
        return out;
    }
};

TEST_F(TreeScanTest, PreOrderWithLevelsInSearchOrder)
{
    host.fs.add_dir("C:\\ZETA");
    host.fs.add_dir("C:\\TOOLS\\BIN\\OLD");
    host.fs.add_file("C:\\README.TXT");
    host.fs.add_dir("C:\\TOOLS\\ALPHA");
    host.fs.add_file("C:\\TOOLS\\T.EXE");
    host.fs.add_dir("C:\\DOCS");
    scan();
    EXPECT_EQ(tree(), "C:\\/0 ZETA/0 TOOLS/0 BIN/1 OLD/2 ALPHA/1 DOCS/0");
    EXPECT_EQ(last_tree_index, 6);
    // Each directory is searched once, right after it was stored; going up
    // from a first-level directory and down again still gives whole paths.
    EXPECT_EQ(searched(), (std::vector<std::string>{"C:\\*.*", "C:\\ZETA\\*.*", "C:\\TOOLS\\*.*",
                                                    "C:\\TOOLS\\BIN\\*.*", "C:\\TOOLS\\BIN\\OLD\\*.*",
                                                    "C:\\TOOLS\\ALPHA\\*.*", "C:\\DOCS\\*.*"}));
    EXPECT_EQ(host.oracle.row_cp437(23).substr(0, 42), "Building directory tree, please wait. . . ");
    EXPECT_EQ(current_window.left, 1);
    EXPECT_EQ(current_window.right, 80);
}

TEST_F(TreeScanTest, OnlyPlainDirectoriesAreEnteredAndStored)
{
    host.fs.dot_entries = true;
    host.fs.add_dir("C:\\ARCHIVED", 0x30);
    host.fs.add_dir("C:\\ARCHIVED\\INNER");
    host.fs.add_dir("C:\\READONLY", 0x11);
    host.fs.add_dir("C:\\READONLY\\INNER");
    host.fs.add_dir("C:\\HIDDEN", 0x12);
    host.fs.add_dir("C:\\HIDDEN\\INNER");
    host.fs.add_file("C:\\FILE.TXT");
    host.fs.add_dir("C:\\KEEP\\SUB");
    host.fs.add_file("C:\\KEEP\\SUB\\F.TXT", "", 0x21);
    scan();
    EXPECT_EQ(tree(), "C:\\/0 KEEP/0 SUB/1");
    EXPECT_EQ(searched(), (std::vector<std::string>{"C:\\*.*", "C:\\KEEP\\*.*", "C:\\KEEP\\SUB\\*.*"}));
}

TEST_F(TreeScanTest, RootEntryNamesTheDrive)
{
    host.fs.add_dir("C:\\DOCS\\OLD");
    host.fs.add_file("D:\\A.TXT");
    struct Case {
        int16_t drive;
        const char* tree;
        const char* searched;
    } cases[] = {
        {2, "C:\\/0 DOCS/0 OLD/1", "C:\\*.*"},
        {3, "D:\\/0", "D:\\*.*"},  // files only; after a longer tree
        {4, "E:\\/0", "E:\\*.*"},  // no such drive: the search finds nothing
    };
    for (const Case& c : cases) {
        scan(c.drive);
        EXPECT_EQ(tree(), c.tree) << c.drive;
        EXPECT_EQ(searched().at(0), c.searched) << c.drive;
    }
    EXPECT_EQ(last_tree_index, 0);
}

// 60 directories under the root, each holding 9: 600 in all. In scan order
// top directory k is found 10k + 1st and its subdirectory j 10k + 2 + j th.
TEST_F(TreeScanTest, SixHundredDirectoriesFillTheTableAndNoMore)
{
    auto top = [](int k) { return "T" + std::to_string(k); };
    auto sub = [](int k, int j) { return "S" + std::to_string(k) + "_" + std::to_string(j); };
    for (int k = 0; k < 60; ++k)
        for (int j = 0; j < 9; ++j)
            host.fs.add_dir("C:\\" + top(k) + "\\" + sub(k, j));
    scan();
    ASSERT_EQ(last_tree_index, 499);
    EXPECT_STREQ(tree_table[491].name, "T49");
    EXPECT_STREQ(tree_table[499].name, "S49_7");
    EXPECT_EQ(tree_table[499].level, 1);
    // The 500th directory found, and every one after it, is nowhere.
    for (const std::string& absent : {sub(49, 8), top(50), sub(59, 8)}) {
        for (int16_t i = 0; i < MAX_DIRS; ++i)
            EXPECT_NE(absent, tree_table[i].name) << i;
        for (const std::string& pattern : searched())
            EXPECT_EQ(pattern.find("\\" + absent + "\\"), std::string::npos) << pattern;
    }
    // The root and the 499 stored directories were each searched once.
    EXPECT_EQ(searched().size(), 500u);
}

// 8-character names take 9 bytes a level: "C:" + 8 levels + "\*.*" is 78
// bytes, so nothing fits below the eighth level. Beside the eighth, a 9-byte
// name makes the listing pattern exactly 79 bytes and fits; a 10-byte name
// does not.
TEST_F(TreeScanTest, DirectoriesWhosePathWouldNotFitAreLeftOutWithTheirSubtree)
{
    std::string seventh = "C:";
    for (int level = 1; level <= 7; ++level)
        seventh += "\\DEPTH00" + std::to_string(level);
    host.fs.add_dir(seventh + "\\DEPTH008\\DEPTH009\\DEPTH010");
    host.fs.add_dir(seventh + "\\DEPTH008\\A");
    host.fs.add_dir(seventh + "\\ABCDEF.GHI\\X");
    host.fs.add_dir(seventh + "\\ABCDE.FGH");
    host.fs.add_file(seventh + "\\ABCDE.FGH\\F.TXT", "12345");
    host.fs.add_dir(seventh + "\\LAST");
    scan();
    EXPECT_EQ(tree(), "C:\\/0 DEPTH001/0 DEPTH002/1 DEPTH003/2 DEPTH004/3 DEPTH005/4 DEPTH006/5 DEPTH007/6"
                      " DEPTH008/7 ABCDE.FGH/7 LAST/7");
    for (const std::string& pattern : searched()) {
        EXPECT_LE(pattern.size(), 79u) << pattern;
        EXPECT_EQ(pattern.find("ABCDEF.GHI"), std::string::npos) << pattern;
    }
    EXPECT_EQ(searched().size(), 11u);  // the root and every stored directory

    // Every path built later from the table fits; the longest is listed.
    for (int16_t i = 1; i <= last_tree_index; ++i) {
        char path[PATH_SIZE] = "C:";
        EXPECT_EQ(build_tree_path(path, i), 0) << i;
    }
    read_directory(9, 0);
    ASSERT_EQ(last_file_index, 0);
    EXPECT_STREQ(file_table[0].name, "F.TXT");
    EXPECT_EQ(searched().back(), seventh + "\\ABCDE.FGH\\*.* mask 0");
}

TEST_F(TreeScanTest, ScanPathSteps)
{
    current_drive = 3;
    std::string longest(80, 'N');  // "D:\" and 80 more fill the 84 bytes
    std::string too_long(81, 'N');
    struct Case {
        const char* before;
        std::string step;
        std::string after;
        int16_t result;
    } cases[] = {
        {"C:\\TOOLS", "\\", "D:\\", 0},
        {"C:\\TOOLS\\BIN", "..", "C:\\TOOLS", 0},
        {"C:\\TOOLS", "..", "C:", 0},   // the bare drive ...
        {"C:", "WORK", "C:\\WORK", 0},  // ... and the backslash comes back
        {"C:\\", "WORK", "C:\\WORK", 0},
        {"C:\\", "..", "C:", 0},
        {"C:", "..", "\\", 0},
        {"\\DOCS", "..", "\\", 0},
        {"C:\\TOOLS", "\\" + longest, "D:\\" + longest, 0},
        {"C:\\TOOLS", "\\" + too_long, "C:\\TOOLS", 1},  // would not fit: unchanged
        {"C:\\TOOLS", too_long, "C:\\TOOLS", 1},
    };
    for (const Case& c : cases) {
        std::strcpy(scan_path, c.before);
        EXPECT_EQ(change_scan_path(c.step.c_str()), c.result) << c.before << " " << c.step;
        EXPECT_EQ(scan_path, c.after) << c.before << " " << c.step;
    }
}

}  // namespace
