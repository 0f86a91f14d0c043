// The file pane: its rows, its key loop entered with TAB, the highlight that
// always starts on the first file, the tag keys that move it down, and the
// D, Z and S commands it hands back to the tree loop through the key queue.
#include <gtest/gtest.h>

#include "browse_helpers.h"
#include "frame/frame.h"
#include "tree/file_pane.h"
#include "tree/tags.h"
#include "tree/tree_pane.h"

namespace {

using FilePaneTest = HostTest;

// count files F01.TXT, F02.TXT ... in dir, added last first so that the
// listing has to sort them; F<n> is n * 10 bytes.
void add_numbered_files(MemFs& fs, const std::string& dir, int count)
{
    // The names carry two digits, so text order matches number order up to F99. The directory is
    // passed without its closing backslash, because the format string adds it: "C:" gives
    // C:\F01.TXT.
    for (int n = count; n >= 1; --n) {
        char name[24];
        std::snprintf(name, sizeof name, "\\F%02d.TXT", n);
        fs.add_file(dir + name, std::string(static_cast<size_t>(n * 10), 'x'));
    }
}

// The caller tags the last of three files, leaves the pane with TAB, and the rows are checked on
// the screen as it stood when the next key was read.
TEST_F(FilePaneTest, RowsShowMarkerNameAndSizeInFixedColumns)
{
    host.fs.add_file("C:\\README.TXT", std::string(1234, 'r'));
    host.fs.add_file("C:\\A.B", "");
    // The size is only reported, since the file has no such content. 2147483647 is the largest
    // signed 32-bit value, and its ten digits test the width of the size column.
    host.fs.add_file("C:\\BIG.DAT").reported_size = 2147483647;
    // In the sorted listing 1 jumps to the last file, README.TXT, so T tags that one and the other
    // two rows keep a blank marker.
    host.pause(PAUSE_FOR_REFRESH_MS).key(KEY_TAB).type("1T").key(KEY_TAB);
    int back = next_key_number(host);
    lone_escape(host);
    run_module(host);

    auto s = screen_at_key(host, back);
    EXPECT_EQ(file_row(*s, 1), padded("    A.B           0"));
    EXPECT_EQ(file_row(*s, 2), padded("    BIG.DAT       2147483647"));
    EXPECT_EQ(file_row(*s, 3), padded("  * README.TXT    1234"));
    EXPECT_EQ(file_row(*s, 4), padded(""));
    // This is the third row, the tagged one: a tag changes the marker but not the colour, and with
    // the pane left no bar remains.
    for (int col = FILE_PANE_LEFT; col < FILE_PANE_LEFT + PANE_WIDTH; ++col)
        EXPECT_EQ(s->cell_attr(col, PANE_TOP + 2), ATTR_ROW) << col;
}

struct LeaveCase {
    const char* name;
    int files;
    // Each step is one 2 key counted from the first file, so 9 steps end on F10.
    int steps_down;  // where the caller leaves the pane
    bool leave_by_esc;
};

// Test listings name the case, not the bytes of the record.
void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.name; }

class FilePaneEntry : public HostTest, public ::testing::WithParamInterface<LeaveCase> {};

// Three screens are compared: the pane on first entry, the tree after leaving it, and the pane on
// second entry, where the old position must be forgotten.
TEST_P(FilePaneEntry, HighlightsTheFirstFileWhereverTheCallerLeftIt)
{
    const LeaveCase& c = GetParam();
    add_numbered_files(host.fs, "C:", c.files);
    host.pause(PAUSE_FOR_REFRESH_MS).key(KEY_TAB);
    int inside = next_key_number(host);
    host.type(std::string(static_cast<size_t>(c.steps_down), '2'));
    if (c.leave_by_esc)
        lone_escape(host);
    else
        host.key(KEY_TAB);
    int left = next_key_number(host);
    host.key(KEY_TAB);
    int again = next_key_number(host);
    // The file pane has to be left first, because an ESC there ends only the pane. The lone ESC
    // after this TAB is the one that reaches the tree loop and ends the run.
    host.key(KEY_TAB);
    lone_escape(host);
    run_module(host);

    auto in = screen_at_key(host, inside);
    EXPECT_EQ(highlighted_rows(*in, FILE_PANE_LEFT), "1");
    EXPECT_EQ(in->cell_attr(78, PANE_TOP), ATTR_HIGHLIGHT);  // a bar across the pane
    EXPECT_EQ(status_text(*in, 23), HELP_FILES_TEXT);
    EXPECT_EQ(status_text(*in, 24), HELP_NAVIGATION_TEXT);

    // Back in the tree pane, which the ESC did not leave.
    auto out = screen_at_key(host, left);
    EXPECT_EQ(highlighted_rows(*out, FILE_PANE_LEFT), "");
    EXPECT_EQ(highlighted_rows(*out, TREE_PANE_LEFT), "1");
    EXPECT_EQ(status_text(*out, 23), HELP_TREE_TEXT);

    // Checking rows 1 and 12 as well as the bar shows that the page starts again at F01. After 19
    // steps down, a bar on row 1 alone could still belong to a scrolled page.
    auto s = screen_at_key(host, again);
    EXPECT_EQ(highlighted_rows(*s, FILE_PANE_LEFT), "1");
    EXPECT_EQ(file_row(*s, 1).substr(0, 11), "    F01.TXT");
    EXPECT_EQ(file_row(*s, 12).substr(0, 11), "    F12.TXT");
}

// The first case leaves from F10 by TAB, the second from F20 by ESC, so both ways out are covered.
INSTANTIATE_TEST_SUITE_P(Cases, FilePaneEntry,
                         ::testing::Values(LeaveCase{"TenthFileSamePage", 12, 9, false},
                                           LeaveCase{"TwentiethFileScrolledPage", 25, 19, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilePaneTest, EnteringBeforeTheIdleRefreshListsAndPaintsOnEntry)
{
    host.fs.add_file("C:\\ROOT.TXT");
    host.fs.add_file("C:\\DOCS\\B.TXT", "bb");
    host.fs.add_file("C:\\DOCS\\A.TXT", "a");
    host.type("2").key(KEY_TAB);  // no pause: the refresh has not run
    int inside = next_key_number(host);
    host.key(KEY_TAB);
    lone_escape(host);
    run_module(host);

    // Key 1 is the move to DOCS and key 2 is the TAB. Nothing is searched between them, so the
    // move itself does not list the directory.
    EXPECT_EQ(render(calls_between_keys(host, 1, 2, {HostFn::find_first})), "");
    // The search reports B.TXT first, in the order the files were added, while the rows below
    // expect A.TXT first: the listing is sorted after it is read.
    EXPECT_EQ(render(calls_between_keys(host, 2, inside, {HostFn::find_first})),
              R"(find_first("C:\DOCS\*.*",00)=B.TXT)");
    auto s = screen_at_key(host, inside);
    EXPECT_EQ(s->row_cp437(3).substr(33, 11), "C:\\DOCS\\*.*");
    EXPECT_EQ(file_row(*s, 1), padded("    A.TXT         1"));
    EXPECT_EQ(file_row(*s, 2), padded("    B.TXT         2"));
    EXPECT_EQ(highlighted_rows(*s, FILE_PANE_LEFT), "1");
}

struct TagKeysCase {
    const char* name;
    int files;
    const char* keys;
    // One character for each file row from the top, '*' for tagged and a space for untagged.
    const char* markers;
    const char* highlighted;
};

void PrintTo(const TagKeysCase& c, std::ostream* os) { *os << c.name; }

class FilePaneTagKeys : public HostTest, public ::testing::WithParamInterface<TagKeysCase> {};

TEST_P(FilePaneTagKeys, MoveTheHighlightDownAndShowTheMarker)
{
    const TagKeysCase& c = GetParam();
    add_numbered_files(host.fs, "C:", c.files);
    host.pause(PAUSE_FOR_REFRESH_MS).key(KEY_TAB).type(c.keys);
    int after = next_key_number(host);
    host.key(KEY_TAB);
    lone_escape(host);
    run_module(host);

    auto s = screen_at_key(host, after);
    EXPECT_EQ(markers(*s, c.files), c.markers);
    EXPECT_EQ(highlighted_rows(*s, FILE_PANE_LEFT), c.highlighted);
}

// In UntagAfterStepUp, ttt tags rows 1 to 3 and leaves the bar on 4, 8 steps back to 3, and u
// clears that tag and moves to 4 again. With a single file the bar has nowhere to go, so the
// marker must appear on the row that stays highlighted.
INSTANTIATE_TEST_SUITE_P(Cases, FilePaneTagKeys,
                         ::testing::Values(TagKeysCase{"ThreeOfFive", 5, "TTT", "***  ", "4"},
                                           TagKeysCase{"UntagAfterStepUp", 5, "ttt8u", "**   ", "4"},
                                           TagKeysCase{"LastWrapsToFirst", 3, "1T", "  *", "1"},
                                           TagKeysCase{"SingleFileShowsAtOnce", 1, "T", "*", "1"},
                                           TagKeysCase{"SingleFileUntagged", 1, "TU", " ", "1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilePaneTest, EmptyDirectoryNeverShowsAHighlight)
{
    host.fs.add_file("C:\\ROOT.TXT", "r");
    host.fs.add_dir("C:\\EMPTY");
    // Starts as true so that the test fails if the menu callback never runs.
    bool root_file_tagged = true;
    host.on_menu = [&](int16_t, const char*) -> int16_t {
        root_file_tagged = tag_mark(1, 0) == '*' || tag_mark(1, 1) == '*';
        EXPECT_EQ(host.fs.content("A:\\TAGLIST.TXT"), "");
        return 0;
    };
    // The root's listing, with ROOT.TXT, comes before that of EMPTY, so an entry left over from it
    // could be tagged or shown by mistake.
    host.type("2").pause(PAUSE_FOR_REFRESH_MS).key(KEY_TAB);
    int inside = next_key_number(host);
    host.type("TUV");
    int after_keys = next_key_number(host);
    host.type("C");
    int after_clear = next_key_number(host);
    host.key(KEY_TAB);
    int left = next_key_number(host);
    host.type("D");
    lone_escape(host);
    run_module(host);

    // The pane must look the same on entry, after T, U and V, after C, and once it is left.
    for (int n : {inside, after_keys, after_clear, left}) {
        SCOPED_TRACE(n);
        auto s = screen_at_key(host, n);
        EXPECT_EQ(highlighted_rows(*s, FILE_PANE_LEFT), "");
        for (int r = 1; r <= PANE_ROWS; ++r) {
            EXPECT_EQ(file_row(*s, r), padded("")) << r;
            EXPECT_EQ(s->cell_attr(FILE_PANE_LEFT, PANE_TOP + r - 1), ATTR_ROW) << r;
        }
    }
    EXPECT_FALSE(root_file_tagged);  // T acted on no stale entry
    // The tag list written for D is the only file opened, so V opened nothing in the empty pane.
    EXPECT_EQ(render(host.calls({HostFn::open_file})), R"(open("A:\TAGLIST.TXT",wb))");
}

struct HandBackCase {
    char letter;
    const char* menus;  // the host functions called
};

void PrintTo(const HandBackCase& c, std::ostream* os) { *os << "letter " << c.letter; }

class FilePaneHandBack : public HostTest, public ::testing::WithParamInterface<HandBackCase> {};

// The letter is pressed inside the file pane, but its host calls must come only after that pane
// has ended.
TEST_P(FilePaneHandBack, EndsTheFilePaneAndRunsTheCommandFromTheTreeLoop)
{
    const HandBackCase& c = GetParam();
    host.fs.add_file("C:\\DOCS\\A.TXT", "a");
    host.fs.add_file("C:\\DOCS\\B.TXT", "b");
    int menus_in_file_pane = 0;
    host.on_menu = [&](int16_t, const char*) -> int16_t {
        // Adds the flag at each host call, so the sum stays 0 only if the pane was already marked
        // inactive every time.
        menus_in_file_pane += file_pane_active;
        EXPECT_EQ(current_window.left, 2);  // the tree pane's window
        return 0;
    };
    host.type("2").pause(PAUSE_FOR_REFRESH_MS).key(KEY_TAB).type("2");
    int letter = next_key_number(host);
    host.key(static_cast<uint8_t>(c.letter)).pause(PAUSE_AFTER_ESCAPE_MS);  // for the queued ESC
    if (c.letter == 'S')
        host.type("C");  // answers the drive prompt
    int exit_key = next_key_number(host);
    lone_escape(host);
    run_module(host);

    EXPECT_EQ(render(host.calls({HostFn::menu_function})), c.menus);
    EXPECT_EQ(menus_in_file_pane, 0);
    // The host gave no ESC: the one queued behind the letter ended the pane.
    EXPECT_EQ(render(calls_between_keys(host, letter, exit_key, {HostFn::read_key})).find("key(27)"),
              std::string::npos);
    // For S the next key is the C that answers the drive prompt, so this screen shows the prompt.
    // For the other letters it is the final ESC, read after the command has finished.
    auto s = screen_at_key(host, letter + 1);
    EXPECT_EQ(highlighted_rows(*s, FILE_PANE_LEFT), "");
    if (c.letter == 'S') {
        EXPECT_EQ(status_text(*s, 23), "Select drive leter:");
        EXPECT_EQ(selected_tree_index, 0);  // drive C chosen again: back on the root
    } else {
        EXPECT_EQ(status_text(host.oracle, 23), HELP_TREE_TEXT);
        EXPECT_EQ(selected_tree_index, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Letters, FilePaneHandBack,
                         ::testing::Values(HandBackCase{'d', R"(menu(32,"/F=@A:\TAGLIST.TXT /A"))"},
                                           HandBackCase{'Z',
                                                        R"(menu(7,"*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"))"
                                                        R"( menu(32,"/F=A:\TAGLIST.ZIP /A"))"},
                                           HandBackCase{'S', ""}),
                         [](const auto& info) { return std::string(1, info.param.letter); });

// Calls the file pane directly, without the tree loop that would take the letter from the queue,
// so the queue can be examined as the pane leaves it.
TEST_F(FilePaneTest, HandingBackLeavesTheLetterQueuedBehindTheEscape)
{
    host.fs.add_file("C:\\A.TXT", "a");
    ASSERT_EQ(start_module(), 0);
    paint_tree_pane(selected_tree_index, last_tree_index, PANE_ROWS);
    host.pause(PAUSE_FOR_REFRESH_MS).type("D");
    run_file_pane();

    EXPECT_TRUE(host.script_done());
    EXPECT_EQ(render(host.calls({HostFn::read_key})).find("key(27)"), std::string::npos);
    // D queued ESC and 'D'; the loop took the ESC and left the 'D'.
    EXPECT_EQ(key_queue.write_index, 2);
    // One entry read and two written means that exactly one key, the letter, is still waiting.
    EXPECT_EQ(key_queue.read_index, 1);
    EXPECT_EQ(key_queue.keys[0], KEY_ESC);
    EXPECT_EQ(key_queue.keys[1], 'D');
    EXPECT_EQ(file_pane_active, 0);
    // The test started the module by hand instead of through run_module, so it releases the tags
    // itself.
    release_tags();
}

}  // namespace
