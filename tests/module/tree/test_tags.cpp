// The tag commands as the caller gives them: T, U and C in the tree pane
// act on every file of the highlighted directory (C on every directory),
// and in the file pane on the highlighted file (C on the directory shown).
// What is tagged is read back from the file pane's markers and from the
// list the download writes.
#include <gtest/gtest.h>

#include "browse_helpers.h"

namespace {

using TagCommandTest = HostTest;

// Root file ROOT.TXT; DOCS with A.TXT, B.TXT and C.TXT (added unsorted);
// SRC with M.C and N.C.
void add_two_directories(MemFs& fs)
{
    fs.add_file("C:\\ROOT.TXT", "r");
    fs.add_file("C:\\DOCS\\C.TXT", "c");
    fs.add_file("C:\\DOCS\\A.TXT", "a");
    fs.add_file("C:\\DOCS\\B.TXT", "b");
    fs.add_file("C:\\SRC\\M.C", "m");
    fs.add_file("C:\\SRC\\N.C", "n");
}

TEST_F(TagCommandTest, TreePaneTagAndUntagActOnEveryFileOfTheHighlightedDirectory)
{
    add_two_directories(host.fs);
    std::vector<std::string> lists;
    record_tag_lists(host, lists);
    host.type("2t");                   // no pause: T lists DOCS itself
    host.pause(PAUSE_FOR_REFRESH_MS);  // and leaves the pane current: nothing to refresh
    int tagged = next_key_number(host);
    host.type("U");
    int untagged = next_key_number(host);
    host.type("T2").pause(PAUSE_FOR_REFRESH_MS).type("D");
    lone_escape(host);
    run_module(host);

    EXPECT_EQ(render(calls_between_keys(host, 2, tagged, {HostFn::find_first})),
              R"(find_first("C:\DOCS\*.*",00)=C.TXT)");
    auto t = screen_at_key(host, tagged);
    EXPECT_EQ(t->row_cp437(3).substr(33, 11), "C:\\DOCS\\*.*");
    EXPECT_EQ(markers(*t, 4), "*** ");
    EXPECT_EQ(file_row(*t, 1), padded("  * A.TXT         1"));
    EXPECT_EQ(highlighted_rows(*t, FILE_PANE_LEFT), "");
    EXPECT_EQ(highlighted_rows(*t, TREE_PANE_LEFT), "2");

    auto u = screen_at_key(host, untagged);
    EXPECT_EQ(markers(*u, 3), "   ");
    EXPECT_EQ(highlighted_rows(*u, FILE_PANE_LEFT), "");

    // Tagged again, then moved off: the tags stay, and only DOCS has any.
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0], "C:\\DOCS\\A.TXT\r\nC:\\DOCS\\B.TXT\r\nC:\\DOCS\\C.TXT\r\n");
}

TEST_F(TagCommandTest, FilePaneTagAndUntagActOnTheHighlightedFileOnly)
{
    add_two_directories(host.fs);
    std::vector<std::string> lists;
    record_tag_lists(host, lists);
    host.type("2").pause(PAUSE_FOR_REFRESH_MS).key(KEY_TAB).type("2T");  // B.TXT, then on C.TXT
    host.type("88U").key(KEY_TAB);  // A.TXT was never tagged: U changes nothing
    host.type("D");
    lone_escape(host);
    run_module(host);

    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0], "C:\\DOCS\\B.TXT\r\n");
}

TEST_F(TagCommandTest, ClearInTheFilePaneKeepsOtherDirectoriesAndInTheTreePaneClearsAll)
{
    add_two_directories(host.fs);
    std::vector<std::string> lists;
    record_tag_lists(host, lists);
    host.type("2").pause(PAUSE_FOR_REFRESH_MS).type("T2").pause(PAUSE_FOR_REFRESH_MS).type("T");
    host.key(KEY_TAB).type("2c");  // in SRC's file pane, on N.C
    int file_clear = next_key_number(host);
    host.key(KEY_TAB).type("D");
    host.type("T8").pause(PAUSE_FOR_REFRESH_MS).type("C");  // SRC tagged again; C from DOCS
    int tree_clear = next_key_number(host);
    host.type("D2").pause(PAUSE_FOR_REFRESH_MS);
    int in_src = next_key_number(host);
    lone_escape(host);
    run_module(host);

    auto f = screen_at_key(host, file_clear);
    EXPECT_EQ(markers(*f, 2), "  ");
    EXPECT_EQ(highlighted_rows(*f, FILE_PANE_LEFT), "2");  // drawn again on N.C

    auto t = screen_at_key(host, tree_clear);
    EXPECT_EQ(markers(*t, 3), "   ");
    EXPECT_EQ(file_row(*t, 1).substr(0, 9), "    A.TXT");
    EXPECT_EQ(highlighted_rows(*t, FILE_PANE_LEFT), "");

    auto s = screen_at_key(host, in_src);
    EXPECT_EQ(file_row(*s, 1).substr(0, 7), "    M.C");
    EXPECT_EQ(markers(*s, 2), "  ");

    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0], "C:\\DOCS\\A.TXT\r\nC:\\DOCS\\B.TXT\r\nC:\\DOCS\\C.TXT\r\n");
    EXPECT_EQ(lists[1], "");
}

// The names on the file pane's rows, two digits each: "04 05 ... 21".
std::string numbers_shown(Oracle& o)
{
    std::string out;
    for (int r = 1; r <= PANE_ROWS; ++r)
        out += (r > 1 ? " " : "") + file_row(o, r).substr(5, 2);
    return out;
}

std::string numbers(int from, int to)
{
    std::string out;
    for (int n = from; n <= to; ++n) {
        char two[8];
        std::snprintf(two, sizeof two, "%s%02d", n > from ? " " : "", n);
        out += two;
    }
    return out;
}

TEST_F(TagCommandTest, ClearInTheFilePaneKeepsAScrolledPageInOrder)
{
    for (int n = 25; n >= 1; --n) {
        char name[24];
        std::snprintf(name, sizeof name, "C:\\F%02d.TXT", n);
        host.fs.add_file(name, "x");
    }
    host.pause(PAUSE_FOR_REFRESH_MS).key(KEY_TAB).type(std::string(20, 'T'));  // on F21, row 18
    host.type("C");
    int cleared = next_key_number(host);
    host.type("8");
    int up = next_key_number(host);
    host.key(KEY_TAB).key(KEY_TAB);
    int again = next_key_number(host);
    host.key(KEY_TAB);
    lone_escape(host);
    run_module(host);

    auto c = screen_at_key(host, cleared);
    EXPECT_EQ(numbers_shown(*c), numbers(4, 21));
    EXPECT_EQ(markers(*c, PANE_ROWS), std::string(PANE_ROWS, ' '));
    EXPECT_EQ(highlighted_rows(*c, FILE_PANE_LEFT), "18");
    auto u = screen_at_key(host, up);
    EXPECT_EQ(numbers_shown(*u), numbers(4, 21));
    EXPECT_EQ(highlighted_rows(*u, FILE_PANE_LEFT), "17");
    auto a = screen_at_key(host, again);
    EXPECT_EQ(numbers_shown(*a), numbers(1, 18));
    EXPECT_EQ(highlighted_rows(*a, FILE_PANE_LEFT), "1");
}

}  // namespace
