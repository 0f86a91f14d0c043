// The drives found at start-up, the drive-list row, and the S command: a
// drive of the list rebuilds the tree on its root and clears every tag;
// any other answer is refused and changes nothing.
#include <gtest/gtest.h>

#include "browse_helpers.h"

namespace {

// Drives A and B hold files but are never probed; C and E hold a tree; F is
// there but its root is empty.
void add_drives(MemFs& fs)
{
    fs.add_file("A:\\HOST.CFG", "a");
    fs.add_file("B:\\FLOPPY.TXT", "b");
    fs.add_file("C:\\ROOT.TXT", "r");
    fs.add_file("C:\\DOCS\\A.TXT", "a");
    fs.add_file("C:\\DOCS\\B.TXT", "b");
    fs.add_file("E:\\EROOT.TXT", "e");
    fs.add_file("E:\\EDIR\\X.TXT", "x");
    fs.add_file("E:\\EDIR\\SUB\\Z.TXT", "z");
    fs.add_drive('F');
}

// The first count drives from C on hold a file.
template <int count> void add_drives_from_c(MemFs& fs)
{
    for (char letter = 'C'; letter < 'C' + count; ++letter)
        fs.add_file(std::string(1, letter) + ":\\A.TXT", "a");
}

// The directory searches with the directory bit, as "C:\*.* D:\*.* ...".
std::string directory_searches(const std::vector<HostCall>& calls)
{
    std::string out;
    for (const auto& c : calls)
        if (c.fn == HostFn::find_first && c.a == DOS_ATTR_DIRECTORY)
            out += (out.empty() ? "" : " ") + c.text;
    return out;
}

struct DriveListCase {
    const char* name;
    void (*setup)(MemFs&);
    const char* drive_list;
    std::string row;
};

// Test listings name the case, not the bytes of the record.
void PrintTo(const DriveListCase& c, std::ostream* os) { *os << c.name; }

class DriveListRow : public HostTest, public ::testing::WithParamInterface<DriveListCase> {};

TEST_P(DriveListRow, ShowsTheDrivesWhoseRootHoldsAnEntry)
{
    const DriveListCase& c = GetParam();
    c.setup(host.fs);
    lone_escape(host);
    run_module(host);

    EXPECT_STREQ(drive_list, c.drive_list);
    std::string row = c.row;
    row.resize(79, ' ');
    EXPECT_EQ(host.oracle.row_cp437(2).substr(0, 79), row);
    EXPECT_EQ(host.oracle.cell_attr(1, 2), 0x70);
    EXPECT_EQ(host.oracle.cell_attr(79, 2), 0x70);
    EXPECT_EQ(screen_mirror.cells[79][1].attr, 0) << "column 80 was written";
    std::string probes;
    for (char letter = 'C'; letter <= 'Z'; ++letter)
        probes += std::string(probes.empty() ? "" : " ") + letter + ":\\*.*";
    EXPECT_EQ(directory_searches(host.log).substr(0, probes.size()), probes);
}

// The row is cut at column 79: 22 drives end on it with a space, the 23rd
// letter stands in it without its colon, and a 24th has no room at all.
const std::string FIRST_22 = "Drive list: C: D: E: F: G: H: I: J: K: L: M: N: O: P: Q: R: S: T: U: V: W: X: ";

INSTANTIATE_TEST_SUITE_P(Drives, DriveListRow,
                         ::testing::Values(DriveListCase{"CAndE", add_drives, "CE", "Drive list: C: E: "},
                                           DriveListCase{"TwentyTwo", add_drives_from_c<22>,
                                                         "CDEFGHIJKLMNOPQRSTUVWX", FIRST_22},
                                           DriveListCase{"TwentyThree", add_drives_from_c<23>,
                                                         "CDEFGHIJKLMNOPQRSTUVWXY", FIRST_22 + "Y"},
                                           DriveListCase{"AllTwentyFour", add_drives_from_c<24>,
                                                         "CDEFGHIJKLMNOPQRSTUVWXYZ", FIRST_22 + "Y"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Before S: the highlight on C:\DOCS and its A.TXT tagged, which is slot
// (1, 0), a slot that E:\EDIR\X.TXT would take on drive E.
int prepare_selection(TestHost& host, std::vector<std::string>& lists)
{
    add_drives(host.fs);
    record_tag_lists(host, lists);
    host.type("2").pause(PAUSE_FOR_REFRESH_MS).key(KEY_TAB).type("T").key(KEY_TAB);
    int command = next_key_number(host);
    host.type("S");
    return command;
}

struct SelectCase {
    const char* name;
    char answer;
    int16_t drive;
    const char* scan;     // the directory searches of the rebuild
    const char* tree[3];  // the first three rows of the tree pane
    const char* list;     // the download list once the new drive's first directory is tagged
};

void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.name; }

class DriveSelection : public HostTest, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(DriveSelection, RebuildsTheTreeOnItsRootAndClearsEveryTag)
{
    const SelectCase& c = GetParam();
    std::vector<std::string> lists;
    prepare_selection(host, lists);
    int answer = next_key_number(host);
    host.key(static_cast<uint8_t>(c.answer)).pause(PAUSE_FOR_REFRESH_MS);
    int after = next_key_number(host);
    host.type("D2").pause(PAUSE_FOR_REFRESH_MS).type("TD");
    lone_escape(host);
    run_module(host);

    EXPECT_EQ(status_text(*screen_at_key(host, answer), 23), "Select drive leter:");
    std::string drive = std::string(1, static_cast<char>('A' + c.drive)) + ":";
    EXPECT_EQ(directory_searches(calls_between_keys(host, answer, after, {HostFn::find_first})), c.scan);
    auto s = screen_at_key(host, after);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(tree_row(*s, r + 1), padded(c.tree[r])) << r;
    EXPECT_EQ(highlighted_rows(*s, TREE_PANE_LEFT), "1");
    EXPECT_EQ(status_text(*s, 23), HELP_TREE_TEXT);
    EXPECT_EQ(s->row_cp437(3).substr(36, 6), drive + "\\*.*");  // the pane followed at the pause
    EXPECT_EQ(markers(*s, 1), " ");
    EXPECT_EQ(current_drive, c.drive);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0], "");
    EXPECT_EQ(lists[1], c.list);
}

constexpr const char* E_SCAN = R"(E:\*.* E:\EDIR\*.* E:\EDIR\SUB\*.*)";
constexpr const char* C_SCAN = R"(C:\*.* C:\DOCS\*.*)";
constexpr const char* E_LIST = "E:\\EDIR\\X.TXT\r\n";
constexpr const char* C_LIST = "C:\\DOCS\\A.TXT\r\nC:\\DOCS\\B.TXT\r\n";

INSTANTIATE_TEST_SUITE_P(
    Answers, DriveSelection,
    ::testing::Values(
        SelectCase{"OtherDriveLowerCase", 'e', 4, E_SCAN, {"E:\\", "   EDIR", "     SUB"}, E_LIST},
        SelectCase{"OtherDrive", 'E', 4, E_SCAN, {"E:\\", "   EDIR", "     SUB"}, E_LIST},
        SelectCase{"SameDriveAgain", 'C', 2, C_SCAN, {"C:\\", "   DOCS", ""}, C_LIST},
        SelectCase{"SameDriveLowerCase", 'c', 2, C_SCAN, {"C:\\", "   DOCS", ""}, C_LIST}),
    [](const auto& info) { return std::string(info.param.name); });

class DriveRefused : public HostTest, public ::testing::WithParamInterface<char> {};

TEST_P(DriveRefused, ShowsTheInvalidLetterPromptAndChangesNothing)
{
    std::vector<std::string> lists;
    int command = prepare_selection(host, lists);
    host.key(static_cast<uint8_t>(GetParam()));
    int invalid = next_key_number(host);
    host.type("x");  // answers the second prompt
    int after = next_key_number(host);
    host.type("D");
    lone_escape(host);
    run_module(host);

    EXPECT_EQ(status_text(*screen_at_key(host, invalid), 23), "Invalid drive letter, press any key. . .");
    EXPECT_EQ(directory_searches(calls_between_keys(host, command, 0, {HostFn::find_first})), "");
    auto before = screen_at_key(host, command);
    auto back = screen_at_key(host, after);
    for (int row = 1; row <= 24; ++row)
        EXPECT_EQ(back->row_cp437(row), before->row_cp437(row)) << row;
    EXPECT_EQ(highlighted_rows(*back, TREE_PANE_LEFT), "2");
    EXPECT_EQ(current_drive, 2);
    EXPECT_EQ(selected_tree_index, 1);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0], "C:\\DOCS\\A.TXT\r\n");
}

// ESC, a drive not found, drives never probed, a digit, a drive whose root
// is empty, in either case.
INSTANTIATE_TEST_SUITE_P(Answers, DriveRefused,
                         ::testing::Values(static_cast<char>(KEY_ESC), 'D', 'd', 'A', 'b', '5', 'F', 'g'),
                         [](const auto& info) {
                             return info.param == KEY_ESC ? std::string("Esc")
                                                          : std::string("Key_") + info.param;
                         });

}  // namespace
