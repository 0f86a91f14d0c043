// The module entry, start-up, the main screen and the tree pane's command
// loop, run whole against the test host: the order of start-up in the host's
// log, the failure prompt, what ends the loop and what does nothing in it,
// the state at exit, and the main screen as a real terminal shows it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "host/test_host.h"
#include "replay.h"
#include "screen/keys.h"
#include "screen/status_lines.h"
#include "screen/window.h"
#include "tree/tags.h"

namespace {

using FrameTest = HostTest;

// The tests compare these texts with whole rows, so their inner spacing counts as well. HELP_FILES
// is HELP_TREE with [V]iew added, which is how a check tells from row 23 which pane's help is
// showing.
const std::string HELP_TREE = "[T]ag     [U]ntag   [D]nload [Z]ip    [S]elect drive   [C]lear tags";
const std::string HELP_FILES = "[T]ag     [U]ntag   [D]nload [Z]ip    [S]elect drive   [C]lear tags [V]iew";
const std::string HELP_NAVIGATION =
    "[8]UpArr  [2]DnArr  [9]PgUp  [3]PgDn  [7]Home  [1]End  [TAB]Window  [ESC]Exit";
const std::string NO_MEMORY = "Insufficient memory to run program, press any key to continue. . .";

// The text must not be longer than width: the subtraction is unsigned, so a longer text would ask
// for a huge number of spaces instead of none.
std::string padded(std::string text, size_t width) { return text.append(width - text.size(), ' '); }

// A small drive C: two directories, one with a subdirectory, and a file in
// the root; and a drive D with one file.
void small_drive(MemFs& fs)
{
    // Other checks rest on these entries. DOCS is what the first search of C finds, the 5 bytes of
    // "hello" are the size shown beside README.TXT, and TOOLS\BIN gives the tree its third level.
    fs.add_file("C:\\DOCS\\A.TXT", "a");
    fs.add_file("C:\\README.TXT", "hello");
    fs.add_dir("C:\\TOOLS\\BIN");
    fs.add_file("D:\\X.TXT", "x");
}

// The caller's first pause (the file pane fills), the keys, a pause, and
// the lone ESC that ends the module.
void script_session(TestHost& host, const std::string& keys)
{
    // The keys come after a pause long enough for the idle refresh, so they act on a filled file
    // pane. With an empty string the two pauses simply follow each other. The closing ESC needs
    // the pause behind it, because a key arriving within the wait would make it part of an escape
    // sequence and the loop would go on.
    host.pause(PAUSE_FOR_REFRESH_MS).type(keys).pause(PAUSE_FOR_REFRESH_MS);
    host.key(KEY_ESC).pause(PAUSE_AFTER_ESCAPE_MS);
}

// A fresh module on a host of its own, for one case of a table.
struct FreshModule {
    TestHost host;
    explicit FreshModule(Charset charset = Charset::cp437)
    {
        // Module state is global, so it is reset before the host goes in and again after it comes
        // out. That way neither an earlier test nor an earlier case of the same table can leak
        // into this run.
        reset_module_state();
        host.install();
        host.set_charset(charset);
        small_drive(host.fs);
    }
    ~FreshModule()
    {
        // A run that hung never reached its own clean-up, so a leak report would only hide the
        // real failure.
        if (!host.hung())
            host.expect_no_leaks();
        host.uninstall();
        reset_module_state();
    }
};

// Every host call but the key polls, as one line: two runs that differ only
// in a key read must give the same line.
std::string without_key_polls(const std::vector<HostCall>& log)
{
    // The calls to keep are listed by name, so a new kind of host call stays out of the comparison
    // until it is added here.
    return render(only(log, {HostFn::put_char, HostFn::put_string, HostFn::goto_xy, HostFn::set_color,
                             HostFn::clock, HostFn::time_of_day, HostFn::menu_function, HostFn::work_path,
                             HostFn::find_first, HostFn::find_next, HostFn::find_close, HostFn::open_file,
                             HostFn::allocate, HostFn::release}));
}

// The attribute every terminal cell of the row's columns from..to shows, or
// -2 when they differ.
int uniform_attr(Oracle& o, int row, int from, int to)
{
    // The first cell is the reference for the rest. The result -2 equals none of the attributes
    // the tests expect, so a mixed row fails the same comparison as a wrong colour.
    int attr = o.cell_attr(from, row);
    for (int col = from + 1; col <= to; ++col)
        if (o.cell_attr(col, row) != attr)
            return -2;
    return attr;
}

TEST_F(FrameTest, StartUpRunsInItsOrder)
{
    small_drive(host.fs);
    push_key(KEY_ESC);  // left from before: start-up empties the queue first
    script_session(host, "");
    EXPECT_EQ(module_entry(0, 0, 0), 0);
    // Had the ESC pushed above survived start-up, the loop could have ended on it with scripted
    // keys still unread.
    EXPECT_TRUE(host.script_done());
    const auto& log = host.log;

    ASSERT_FALSE(log.empty());
    // The tag bits are requested before any probe or drawing, so that a failure can give up with
    // nothing else to undo.
    EXPECT_EQ(render({log[0]}), "alloc(18751)");

    size_t clear = 0;
    // Text goes out character by character, and the form feed that clears the screen is the one
    // put_string of a run. Its index therefore splits the log into the drive probes before it and
    // the drawing and tree scan after it.
    while (clear < log.size() && log[clear].fn != HostFn::put_string)
        ++clear;
    ASSERT_LT(clear, log.size());
    std::string probes;
    // A search with the directory bit also returns plain files, which is why D answers with X.TXT.
    // The letters from E on have no drive and give the result 3.
    for (char letter = 'C'; letter <= 'Z'; ++letter)
        probes += std::string(probes.empty() ? "" : " ") + "find_first(\"" + letter + ":\\*.*\",10)=" +
                  (letter == 'C'   ? "DOCS"
                   : letter == 'D' ? "X.TXT"
                                   : "3");
    std::vector<HostCall> before_clear(log.begin(), log.begin() + static_cast<long>(clear));
    EXPECT_EQ(render(only(before_clear, {HostFn::find_first})), probes);
    EXPECT_EQ(render({log[clear - 1], log[clear]}), R"(color(0F) puts("\f"))");

    // The positions found from here on are indices into one log, so comparing them as numbers
    // checks the order of events.
    size_t title = text_sent_at(log, "Varok v1.0", clear);
    size_t drives = text_sent_at(log, "Drive list: C: D: ", clear);
    size_t message = text_sent_at(log, "Building directory tree, please wait. . .", clear);
    size_t scan = clear;
    while (scan < log.size() && log[scan].fn != HostFn::find_first)
        ++scan;
    size_t scan_end = scan;
    // The last directory search marks the end of the tree scan. File listings search with
    // attribute 0, so the listing made at the first pause does not move this mark.
    for (size_t i = scan; i < log.size(); ++i)
        if (log[i].fn == HostFn::find_first && log[i].a == DOS_ATTR_DIRECTORY)
            scan_end = i;
    size_t help = text_sent_at(log, HELP_TREE, clear);
    size_t help2 = text_sent_at(log, HELP_NAVIGATION, clear);
    size_t poll = first_poll(log);
    EXPECT_LT(title, drives);
    EXPECT_LT(drives, message);
    EXPECT_LT(message, scan);
    EXPECT_EQ(log[scan].text, "C:\\*.*");
    EXPECT_LT(scan_end, help);
    EXPECT_LT(help, help2);
    EXPECT_LT(help2, poll);
    EXPECT_LT(text_sent_at(log, "C:\\", help2), poll) << "the tree pane is painted before the first key";

    // The file pane is left to the idle refresh at the first pause.
    std::vector<HostCall> listings;
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i].fn == HostFn::find_first && log[i].a == 0) {
            EXPECT_GT(i, poll);
            listings.push_back(log[i]);
        }
    EXPECT_EQ(render(listings), R"(find_first("C:\*.*",00)=README.TXT)");
}

TEST_F(FrameTest, WithoutMemoryForTheTagsTheModulePromptsAndGivesUp)
{
    small_drive(host.fs);
    // The same failure is run through both entries: module_main reports it as 1, while
    // module_entry returns 0 to its caller regardless. Both rounds share one host, so state, log
    // and faults are cleared before each.
    for (bool through_entry : {false, true}) {
        reset_module_state();
        host.clear_log();
        host.clear_faults();
        host.fail_allocation(1);
        // The wait is twice the refresh pause, so an idle refresh would have had time to run, and
        // finding none in the log means something.
        host.pause(2 * PAUSE_FOR_REFRESH_MS).type("x");
        int16_t result = through_entry ? module_entry(7, -1, 300) : module_main(7, -1, 300);
        EXPECT_EQ(result, through_entry ? 0 : 1);
        EXPECT_TRUE(host.script_done());
        const auto& log = host.log;

        Oracle waiting;
        size_t poll = first_poll(log);
        // Replaying only up to the first poll rebuilds the screen as it stood while the prompt
        // waited. The text is 66 characters long, which leaves the cursor in column 67.
        replay_terminal(log, poll, waiting);
        EXPECT_EQ(waiting.row_cp437(23).substr(0, 79), padded(NO_MEMORY, 79));
        EXPECT_EQ(waiting.cursor_col(), 67);

        // While it waited, no idle refresh: nothing listed, nothing drawn.
        std::vector<HostCall> wait(log.begin() + static_cast<long>(poll),
                                   log.begin() + static_cast<long>(key_handed_out(log, 'x')));
        EXPECT_EQ(render(only(wait, {HostFn::put_char, HostFn::goto_xy, HostFn::set_color})), "");
        EXPECT_EQ(host.count(HostFn::find_first), 0) << "no drive probe, tree scan or listing";
        EXPECT_EQ(host.count(HostFn::put_string), 0) << "the main screen is not drawn";
        // The failed request has no release to match it, and the 316 bytes taken afterwards are
        // given back before the module returns.
        EXPECT_EQ(render(host.calls({HostFn::allocate, HostFn::release})),
                  "alloc(18751)=null alloc(316) free(316)");
        EXPECT_EQ(tag_store.bits, nullptr);
        EXPECT_EQ(host.screen_diff(), "");
    }
}

// The three ESCs differ only in what follows within the wait: a 2, the rest of a cursor key's
// sequence, and nothing. Only the last may end the loop, otherwise script keys would remain. Had
// the 2 got through as a step down, the selected index would be 1 instead of 0.
TEST_F(FrameTest, LoneEscEndsTheLoopAndAnEscapeSequenceIsSwallowed)
{
    small_drive(host.fs);
    host.pause(PAUSE_FOR_REFRESH_MS);
    host.key(KEY_ESC).type("2").pause(PAUSE_AFTER_ESCAPE_MS);   // ESC and a key within the wait
    host.key(KEY_ESC).type("[B").pause(PAUSE_AFTER_ESCAPE_MS);  // a cursor key's sequence
    host.key(KEY_ESC).pause(PAUSE_AFTER_ESCAPE_MS);
    EXPECT_EQ(module_entry(0, 0, 0), 0);
    EXPECT_TRUE(host.script_done()) << "the module ended before the lone ESC";
    EXPECT_EQ(selected_tree_index, 0) << "the 2 read during the check was acted on";
}

TEST(FrameCommands, LettersActAlikeInBothCasesAndOtherKeysDoNothing)
{
    // Each key string gets a module and host of its own, so tags or a moved highlight from one run
    // cannot alter the log of the next.
    auto run = [](const std::string& keys) {
        FreshModule m;
        script_session(m.host, keys);
        EXPECT_EQ(module_entry(0, 0, 0), 0) << keys;
        EXPECT_TRUE(m.host.script_done()) << keys;
        EXPECT_EQ(m.host.screen_diff(), "") << keys;
        return without_key_polls(m.host.log);
    };
    // A space does nothing in the loop, so its log is the baseline. Letters that act must differ
    // from it, or a pair in which both cases were ignored would pass as alike; keys without a
    // meaning in the tree pane must equal it.
    const std::string idle = run(" ");
    struct Pair {
        const char* lower;
        const char* upper;
    } pairs[] = {{"t", "T"}, {"u", "U"}, {"c", "C"}, {"d", "D"}, {"z", "Z"}, {"sc", "Sc"}};
    // S is paired with a drive letter because it prompts for one. On its own it would take the
    // script's closing ESC as the answer, and the module would not end.
    for (const auto& p : pairs) {
        std::string lower = run(p.lower);
        EXPECT_EQ(lower, run(p.upper)) << p.lower;
        EXPECT_NE(lower, idle) << p.lower << " did nothing";
    }
    for (const char* keys : {"v", "V", "f", "F", "4", "5", "6"})
        EXPECT_EQ(run(keys), idle) << keys;
}

TEST_F(FrameTest, AfterTheFilePaneTheTreeHelpLinesAreBack)
{
    small_drive(host.fs);
    host.pause(PAUSE_FOR_REFRESH_MS).key(KEY_TAB).pause(100).key(KEY_TAB).pause(100);
    host.key(KEY_ESC).pause(PAUSE_AFTER_ESCAPE_MS);
    EXPECT_EQ(module_entry(0, 0, 0), 0);
    EXPECT_TRUE(host.script_done());

    Oracle in_file_pane;
    // The replay stops where the second TAB is handed out, the last moment the file pane was
    // active. The host's own terminal has gone on to the end and shows the tree's help again.
    replay_terminal(host.log, key_handed_out(host.log, KEY_TAB, 2), in_file_pane);
    EXPECT_EQ(in_file_pane.row_cp437(23).substr(0, 79), padded(HELP_FILES, 79));

    EXPECT_EQ(host.oracle.row_cp437(23).substr(0, 79), padded(HELP_TREE, 79));
    EXPECT_EQ(host.oracle.row_cp437(24).substr(0, 79), padded(HELP_NAVIGATION, 79));
    EXPECT_EQ(uniform_attr(host.oracle, 23, 1, 79), 0x70);
    EXPECT_EQ(uniform_attr(host.oracle, 24, 1, 79), 0x70);
    EXPECT_EQ(host.screen_diff(), "");
}

TEST(FrameDrives, DriveListRowNamesTheDrivesWithEntries)
{
    struct Case {
        const char* with_entries;
        const char* empty;
        const char* row;
    } cases[] = {
        {"C", "", "Drive list: C: "},       {"CD", "", "Drive list: C: D: "},
        {"", "", "Drive list: "},           {"CE", "D", "Drive list: C: E: "},  // an empty root is no drive
        {"ABCZ", "", "Drive list: C: Z: "},                                     // A and B are never probed
    };
    // Each letter of with_entries becomes a drive holding one file, and each letter of empty a
    // drive with nothing in its root. For "CE" and "D" the row must read C: E:, since D exists but
    // its search finds no entry.
    for (const auto& c : cases) {
        reset_module_state();
        TestHost host;
        host.install();
        for (const char* d = c.with_entries; *d; ++d)
            host.fs.add_file(std::string(1, *d) + ":\\F.TXT");
        for (const char* d = c.empty; *d; ++d)
            host.fs.add_drive(*d);
        ASSERT_EQ(start_module(), 0);
        EXPECT_EQ(host.oracle.row_cp437(2).substr(0, 79), padded(c.row, 79)) << c.with_entries;
        EXPECT_EQ(uniform_attr(host.oracle, 2, 1, 79), 0x70);
        EXPECT_EQ(host.screen_diff(), "") << c.with_entries;
        // start_module is called without the command loop and its exit, so the test must free the
        // tag bits itself before checking for leaks.
        release_tags();
        host.expect_no_leaks();
        host.uninstall();
        reset_module_state();
    }
}

TEST_F(FrameTest, StartUpDrawsTheMainScreenButNotTheFilePane)
{
    small_drive(host.fs);
    ASSERT_EQ(start_module(), 0);
    Oracle& o = host.oracle;
    EXPECT_EQ(o.row_cp437(1), padded(std::string(34, ' ') + "Varok v1.0", 80));
    // A frame row is 1 + 38 + 1 + 38 + 1 = 79 columns, and the trailing space stands for column
    // 80, which is not drawn.
    EXPECT_EQ(o.row_cp437(3), "\xC9" + std::string(38, '\xCD') + "\xD1" + std::string(38, '\xCD') + "\xBB ");
    // Both panes are still blank here, because the tree is painted after start_module returns and
    // the files wait for the first idle refresh.
    for (int row = 4; row <= 21; ++row)
        ASSERT_EQ(o.row_cp437(row), "\xBA" + std::string(38, ' ') + "\xB3" + std::string(38, ' ') + "\xBA ")
            << row;
    EXPECT_EQ(o.row_cp437(22), "\xC8" + std::string(38, '\xCD') + "\xCF" + std::string(38, '\xCD') + "\xBC ");
    EXPECT_EQ(o.row_cp437(23), padded(HELP_TREE, 80));
    EXPECT_EQ(o.row_cp437(24), padded(HELP_NAVIGATION, 80));
    for (int row = 3; row <= 22; ++row)
        ASSERT_EQ(uniform_attr(o, row, 1, 79), 0x1F) << row << ": the panes are the frame's cleared inside";
    for (int row : {1, 2, 23, 24})
        EXPECT_EQ(uniform_attr(o, row, 1, 79), 0x70) << row;
    // The mirror is indexed by column first and from zero, so [79] is column 80. A zero character
    // with a zero attribute means nothing was written there since the reset; a drawn space would
    // have left its code and colour.
    for (int row = 1; row <= 25; ++row)
        ASSERT_TRUE(screen_mirror.cells[79][row - 1].ch == 0 && screen_mirror.cells[79][row - 1].attr == 0)
            << "column 80 of row " << row << " is never drawn";
    for (int col = 1; col <= 80; ++col)
        ASSERT_TRUE(screen_mirror.cells[col - 1][24].ch == 0 && screen_mirror.cells[col - 1][24].attr == 0)
            << "row 25 is never drawn, column " << col;
    EXPECT_EQ(host.screen_diff(), "");
    release_tags();

    struct Case {
        int16_t width;
        const char* title;
    } titles[] = {
        {78, "                                  Varok v1.0"},  // 34 spaces
        {11, "Varok v1.0"},
        {13, " Varok v1.0"},
    };
    for (const auto& c : titles) {
        char buffer[PATH_SIZE];
        // The indent is half the spare width, rounded down, for a title of 10 characters: width 78
        // gives 34, 13 gives 1 and 11 gives 0. Nothing is appended on the right.
        center_title(buffer, c.width);
        EXPECT_STREQ(buffer, c.title) << c.width;
    }
}

TEST_F(FrameTest, HelpLinesOfEachModeLeaveTheStateAsTheyFoundIt)
{
    const std::string HELP_VIEWER =
        "[8]UpArr [2]DnArr [9]PgUp [3]PgDn [7]Home [1]End [F]ind [R]epeat [ESC]Exit";
    struct Case {
        int16_t mode;
        std::string row23, row24;
    } cases[] = {
        {STATUS_LINES_TREE, HELP_TREE, HELP_NAVIGATION},
        {STATUS_LINES_FILES, HELP_FILES, HELP_NAVIGATION},
        {STATUS_LINES_VIEWER, HELP_FILES, HELP_VIEWER},  // the pager keeps row 23 as it was
    };
    // The cases share one screen and their order matters: the viewer mode draws row 24 only, so
    // its row 23 is what the files case before it left there.
    for (const auto& c : cases) {
        // The window, colour and cursor are set to values that drawing on rows 23 and 24 has to
        // change, so the comparison afterwards shows that they were put back.
        set_window(41, 4, 78, 21);
        set_color(14, 1);
        goto_xy(3, 5);
        WindowState before = current_window;
        draw_status_lines(c.mode);
        EXPECT_EQ(host.oracle.row_cp437(23).substr(0, 79), padded(c.row23, 79)) << c.mode;
        EXPECT_EQ(host.oracle.row_cp437(24).substr(0, 79), padded(c.row24, 79)) << c.mode;
        EXPECT_EQ(uniform_attr(host.oracle, 23, 1, 79), 0x70);
        EXPECT_EQ(uniform_attr(host.oracle, 24, 1, 79), 0x70);
        EXPECT_EQ(std::memcmp(&current_window, &before, sizeof before), 0) << c.mode;
    }
    EXPECT_EQ(host.count(HostFn::allocate), 0) << "a state-only save";
    EXPECT_EQ(host.screen_diff(), "");
}

TEST_F(FrameTest, AtExitTheWindowIsTheWholeScreenAndThePictureStays)
{
    small_drive(host.fs);
    script_session(host, "");
    EXPECT_EQ(module_entry(0, 0, 0), 0);
    EXPECT_TRUE(host.script_done());
    const auto& log = host.log;
    size_t last_poll = log.size();
    auto is_poll = [](const HostCall& c) { return c.fn == HostFn::read_key || c.fn == HostFn::clock; };
    // Clock reads count as polls because waiting for a key also reads the time. Walking back to
    // the last of either leaves only the shutdown: the window and colour are reset first, and the
    // tag bits are freed last.
    while (last_poll > 0 && !is_poll(log[last_poll - 1]))
        --last_poll;
    std::vector<HostCall> tail(log.begin() + static_cast<long>(last_poll), log.end());
    EXPECT_EQ(render(tail), "goto(1,1) color(0F) free(18751)");
    EXPECT_EQ(current_window.left, 1);
    EXPECT_EQ(current_window.top, 1);
    EXPECT_EQ(current_window.right, 80);
    EXPECT_EQ(current_window.bottom, 25);
    EXPECT_EQ(current_window.color, 0x0F);
    EXPECT_EQ(tag_store.bits, nullptr);
    EXPECT_EQ(host.count(HostFn::put_string), 1) << "the screen is cleared once, at start-up";
    EXPECT_EQ(host.oracle.row_cp437(1).substr(34, 10), "Varok v1.0");
    EXPECT_EQ(host.oracle.row_cp437(23).substr(0, HELP_TREE.size()), HELP_TREE);
    EXPECT_EQ(host.screen_diff(), "");
}

// The main screen of small_drive after start-up and the first idle refresh,
// as 25 rows of CP437 bytes. The listing's header has replaced the top
// border from column 2 to 77, the divider's top included.
std::vector<std::string> main_screen_rows()
{
    auto pane_row = [](const std::string& tree, const std::string& files) {
        return "\xBA" + padded(tree, 38) + "\xB3" + padded(files, 38) + "\xBA ";
    };
    std::vector<std::string> rows;
    rows.push_back(padded(std::string(34, ' ') + "Varok v1.0", 80));
    rows.push_back(padded("Drive list: C: D: ", 80));
    // The header is centred in the 76 columns from 2 to 77: (76 - 6) / 2 = 35 border characters
    // come before the 6 of the path and 35 after. The 36th on the right is column 78, which the
    // header does not cover.
    rows.push_back("\xC9" + std::string(35, '\xCD') + "C:\\*.*" + std::string(36, '\xCD') + "\xBB ");
    // Directories are indented by 3 spaces on the first level and by 2 more on the next, while the
    // root has no indent.
    rows.push_back(pane_row("C:\\", "    README.TXT    5"));
    rows.push_back(pane_row("   DOCS", ""));
    rows.push_back(pane_row("   TOOLS", ""));
    rows.push_back(pane_row("     BIN", ""));
    for (int row = 8; row <= 21; ++row)
        rows.push_back(pane_row("", ""));
    rows.push_back("\xC8" + std::string(38, '\xCD') + "\xCF" + std::string(38, '\xCD') + "\xBC ");
    rows.push_back(padded(HELP_TREE, 80));
    rows.push_back(padded(HELP_NAVIGATION, 80));
    rows.push_back(std::string(80, ' '));
    return rows;
}

TEST(FrameScreen, MainScreenIsTheMirrorOnARealTerminalInBothCharsets)
{
    // One set of CP437 rows serves both charsets, because row_cp437 gives the terminal's cells in
    // CP437 whichever encoding was sent.
    const std::vector<std::string> expected = main_screen_rows();
    for (Charset charset : {Charset::cp437, Charset::utf8}) {
        const char* name = charset == Charset::utf8 ? "utf8" : "cp437";
        FreshModule m(charset);
        script_session(m.host, "");
        EXPECT_EQ(module_entry(0, 0, 0), 0);
        EXPECT_TRUE(m.host.script_done());
        Oracle& o = m.host.oracle;
        EXPECT_EQ(m.host.screen_diff(), "") << name;
        for (int row = 1; row <= 25; ++row)
            EXPECT_EQ(o.row_cp437(row), expected[static_cast<size_t>(row - 1)]) << name << " row " << row;

        // Row 4 is split up because it holds the highlighted root: 0x5F in the tree pane, 0x1F on
        // the frame and divider, and 0x1E in the file pane, whose first file has no highlight
        // while the tree is active.
        struct Span {
            int row, from, to, attr;
        } spans[] = {
            {1, 1, 79, 0x70},   {2, 1, 79, 0x70},  {3, 1, 79, 0x1F},  {4, 1, 1, 0x1F},   {4, 2, 39, 0x5F},
            {4, 40, 40, 0x1F},  {4, 41, 78, 0x1E}, {4, 79, 79, 0x1F}, {5, 2, 39, 0x1E},  {12, 2, 39, 0x1E},
            {12, 41, 78, 0x1E}, {22, 1, 79, 0x1F}, {23, 1, 79, 0x70}, {24, 1, 79, 0x70},
        };
        for (const auto& s : spans)
            EXPECT_EQ(uniform_attr(o, s.row, s.from, s.to), s.attr)
                << name << " row " << s.row << " columns " << s.from << "-" << s.to;
        // Only the background half of the attribute is checked, since the foreground of a blank
        // cell cannot be seen.
        for (int row = 1; row <= 25; ++row)
            ASSERT_EQ(o.cell_attr(80, row) & 0xF0, 0) << name << " column 80, row " << row;
        for (int col = 1; col <= 80; ++col)
            ASSERT_EQ(o.cell_attr(col, 25) & 0xF0, 0) << name << " row 25, column " << col;
        if (charset == Charset::utf8) {  // the box drawing characters as Unicode
            // Each box drawing character takes three bytes in UTF-8, so 3 bytes cover the left
            // border of row 4 and 6 bytes the corner and first line piece of row 22.
            std::string row4 = o.row_text(4);
            EXPECT_EQ(row4.substr(0, 3), "\u2551");
            EXPECT_NE(row4.find("\u2502    README.TXT    5"), std::string::npos) << row4;
            EXPECT_EQ(o.row_text(22).substr(0, 6), "\u255A\u2550");
        }
    }
}

}  // namespace
