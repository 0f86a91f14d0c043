// The two transfers: TAGLIST.TXT byte for byte, the host functions called
// with their parameters, the failure to create the list, and the caller's
// screen, tags and listing as they were before the command.
#include <gtest/gtest.h>

#include "browse_helpers.h"

namespace {

using TransferTest = HostTest;

// A work path of exactly length characters ("A:\ABCDEFGH\...\XX\"), made
// of 8.3 names, to reach the list path's fixed buffer.
std::string work_path_of_length(size_t length)
{
    std::string path = "A:\\";
    while (length - path.size() > 9)
        path += "ABCDEFGH\\";
    if (path.size() < length)
        path += std::string(length - path.size() - 1, 'X') + "\\";
    return path;
}

// Makes the work directory exist in the in-memory file system.
void use_work_path(TestHost& host, const std::string& path)
{
    host.work_path = path;
    if (path != "A:\\")
        host.fs.add_dir(path);
}

TEST_F(TransferTest, ListNamesTaggedFilesByDirectoryInTreeOrderThenByName)
{
    host.fs.add_file("C:\\ZROOT.TXT", "z");
    host.fs.add_file("C:\\AROOT.TXT", "a");
    host.fs.add_file("C:\\WORK\\Z.TXT", "z");  // the tree keeps search order: WORK first
    host.fs.add_file("C:\\WORK\\B.TXT", "b");
    host.fs.add_file("C:\\TOOLS\\T.EXE", "t");
    host.fs.add_file("C:\\TOOLS\\BIN\\RUN.COM", "r");
    host.fs.add_file("C:\\TOOLS\\BIN\\ASM.EXE", "a");
    host.fs.add_file("C:\\DOCS\\README.TXT", "r");
    std::vector<std::string> lists;
    record_tag_lists(host, lists);
    host.pause(PAUSE_FOR_REFRESH_MS).type("T");                                       // the root's files
    host.type("2").pause(PAUSE_FOR_REFRESH_MS).key(KEY_TAB).type("2T").key(KEY_TAB);  // WORK\Z.TXT
    host.type("22T2T");                                                               // BIN and DOCS
    host.type("D");
    lone_escape(host);
    run_module(host);

    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0], "C:\\AROOT.TXT\r\nC:\\ZROOT.TXT\r\nC:\\WORK\\Z.TXT\r\n"
                        "C:\\TOOLS\\BIN\\ASM.EXE\r\nC:\\TOOLS\\BIN\\RUN.COM\r\nC:\\DOCS\\README.TXT\r\n");
    EXPECT_EQ(render(host.calls({HostFn::open_file, HostFn::menu_function})),
              R"(open("A:\TAGLIST.TXT",wb) menu(32,"/F=@A:\TAGLIST.TXT /A"))");
}

struct EmptyListCase {
    const char* name;
    char letter;
    std::string work_path;
    std::string calls;  // each host function with the list it saw
    const char* message;
};

// Test listings name the case, not the bytes of the record.
void PrintTo(const EmptyListCase& c, std::ostream* os) { *os << c.name; }

class TransferWithNothingTagged : public HostTest, public ::testing::WithParamInterface<EmptyListCase> {};

TEST_P(TransferWithNothingTagged, WritesAnEmptyListAndStillCallsTheHost)
{
    const EmptyListCase& c = GetParam();
    use_work_path(host, c.work_path);
    host.fs.add_file("C:\\A.TXT", "a");
    std::string seen;
    std::vector<std::string> messages;
    host.on_menu = [&](int16_t function, const char* parameter) -> int16_t {
        seen += std::to_string(function) + " " + parameter + " [" +
                host.fs.content(c.work_path + "TAGLIST.TXT") + "]\n";
        messages.push_back(status_text(host.oracle, 23));
        return function == MENU_RUN_PROGRAM ? 1 : 0;  // a failed COMP.BAT does not stop the download
    };
    host.pause(PAUSE_FOR_REFRESH_MS).key(static_cast<uint8_t>(c.letter));
    lone_escape(host);
    run_module(host);

    EXPECT_EQ(seen, c.calls);
    for (const auto& m : messages)
        EXPECT_EQ(m, c.message);
}

const std::string LONGEST_WORK = work_path_of_length(68);

INSTANTIATE_TEST_SUITE_P(
    Commands, TransferWithNothingTagged,
    ::testing::Values(
        EmptyListCase{"Download", 'D', "A:\\", "32 /F=@A:\\TAGLIST.TXT /A []\n",
                      "Building download list, please wait. . ."},
        EmptyListCase{"Archive", 'z', "A:\\",
                      "7 *C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT []\n32 /F=A:\\TAGLIST.ZIP /A []\n",
                      "Building compression file list, please wait. . ."},
        EmptyListCase{"DownloadFromWorkDir", 'd', "A:\\WORK\\", "32 /F=@A:\\WORK\\TAGLIST.TXT /A []\n",
                      "Building download list, please wait. . ."},
        EmptyListCase{"ArchiveFromLongestWorkPath", 'Z', LONGEST_WORK,
                      "7 *C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT []\n32 /F=" + LONGEST_WORK +
                          "TAGLIST.ZIP /A []\n",
                      "Building compression file list, please wait. . ."}),
    [](const auto& info) { return std::string(info.param.name); });

class TransferComesBack : public HostTest, public ::testing::WithParamInterface<char> {};

// Root file ROOT.TXT; DOCS (A.TXT, B.TXT) highlighted, with B.TXT tagged;
// SRC (M.C) tagged whole. The command runs from DOCS, so the last
// directory the list read is not the highlighted one.
TEST_P(TransferComesBack, WithTheScreenTagsAndListingAsBefore)
{
    host.fs.add_file("C:\\ROOT.TXT", "r");
    host.fs.add_file("C:\\DOCS\\A.TXT", "a");
    host.fs.add_file("C:\\DOCS\\B.TXT", "b");
    host.fs.add_file("C:\\SRC\\M.C", "m");
    std::vector<std::string> lists;
    host.on_menu = [&](int16_t function, const char*) -> int16_t {
        if (function == MENU_DOWNLOAD)
            lists.push_back(host.fs.content("A:\\TAGLIST.TXT"));
        host.oracle.write_raw("\x1b[0;1;41m\x1b[2J\x1b[12;30H**B0100000023be50 sz 100%\r\n\x1b[25;1Hrz ");
        return 0;
    };
    host.type("2").pause(PAUSE_FOR_REFRESH_MS).key(KEY_TAB).type("2T").key(KEY_TAB);
    host.type("2T8").pause(PAUSE_FOR_REFRESH_MS);
    int command = next_key_number(host);
    host.key(static_cast<uint8_t>(GetParam()));
    int after = next_key_number(host);
    host.key(KEY_TAB);
    int in_pane = next_key_number(host);
    host.key(KEY_TAB).type("D");
    lone_escape(host);
    run_module(host);

    auto before = screen_at_key(host, command);
    auto back = screen_at_key(host, after);
    for (int row = 1; row <= 24; ++row) {
        EXPECT_EQ(back->row_cp437(row), before->row_cp437(row)) << row;
        for (int col = 1; col <= 79; ++col)
            ASSERT_EQ(back->cell_attr(col, row), before->cell_attr(col, row)) << col << "," << row;
    }
    std::string log = render(calls_between_keys(
        host, command, after, {HostFn::menu_function, HostFn::put_string, HostFn::set_color}));
    EXPECT_NE(log.find(R"(/A") color(0F) puts("\f"))"), std::string::npos) << log;

    // The tags are as they were, and the file table holds DOCS again: the
    // file pane, entered without a relisting, shows it.
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0], "C:\\DOCS\\B.TXT\r\nC:\\SRC\\M.C\r\n");
    EXPECT_EQ(lists[1], lists[0]);
    auto s = screen_at_key(host, in_pane);
    EXPECT_EQ(file_row(*s, 1), padded("    A.TXT         1"));
    EXPECT_EQ(file_row(*s, 2), padded("  * B.TXT         1"));
    EXPECT_EQ(highlighted_rows(*s, FILE_PANE_LEFT), "1");
    EXPECT_EQ(calls_between_keys(host, after, in_pane + 1, {HostFn::find_first}).size(), 0u);
    EXPECT_EQ(selected_tree_index, 1);
    EXPECT_EQ(current_drive, 2);
    EXPECT_EQ(last_file_index, 1);
    EXPECT_STREQ(file_table[1].name, "B.TXT");
}

INSTANTIATE_TEST_SUITE_P(Commands, TransferComesBack, ::testing::Values('D', 'Z'),
                         [](const auto& info) { return std::string(1, info.param); });

struct ListFailureCase {
    const char* name;
    char letter;
    bool fail_create;
    size_t work_path_length;
};

void PrintTo(const ListFailureCase& c, std::ostream* os) { *os << c.name; }

class TransferListFailure : public HostTest, public ::testing::WithParamInterface<ListFailureCase> {};

TEST_P(TransferListFailure, PromptsAndCallsNothing)
{
    const ListFailureCase& c = GetParam();
    use_work_path(host, work_path_of_length(c.work_path_length));
    ASSERT_EQ(host.work_path.size(), c.work_path_length);
    host.fs.add_file("C:\\A.TXT", "a");
    if (c.fail_create)
        host.fail_open("TAGLIST.TXT", "wb");
    host.pause(PAUSE_FOR_REFRESH_MS).type("T");
    int command = next_key_number(host);
    host.key(static_cast<uint8_t>(c.letter)).type("x");  // x answers the prompt
    int after = next_key_number(host);
    lone_escape(host);
    run_module(host);

    auto prompt = screen_at_key(host, command + 1);
    EXPECT_EQ(status_text(*prompt, 23), "Unable to open TAGLIST.TXT for tag file list, press any key. . .");
    EXPECT_EQ(host.count(HostFn::menu_function), 0);
    EXPECT_EQ(render(calls_between_keys(host, command, 0, {HostFn::find_first})), "");
    EXPECT_FALSE(host.fs.exists(host.work_path + "TAGLIST.TXT"));
    auto before = screen_at_key(host, command);
    auto back = screen_at_key(host, after);
    for (int row = 1; row <= 24; ++row)
        EXPECT_EQ(back->row_cp437(row), before->row_cp437(row)) << row;
    EXPECT_EQ(back->cell_attr(1, 23), 0x70);
}

INSTANTIATE_TEST_SUITE_P(Causes, TransferListFailure,
                         ::testing::Values(ListFailureCase{"DownloadCannotCreate", 'D', true, 3},
                                           ListFailureCase{"ArchiveCannotCreate", 'z', true, 3},
                                           ListFailureCase{"WorkPathTooLong", 'D', false, 69}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferTest, PaneRefreshedDuringTheFailurePromptIsNotLeftShowingTheOldDirectory)
{
    host.fs.add_file("C:\\ROOT.TXT", "r");
    host.fs.add_file("C:\\DOCS\\A.TXT", "a");
    host.fail_open("TAGLIST.TXT", "wb");
    host.pause(PAUSE_FOR_REFRESH_MS).type("2D");  // D before the pane followed the move
    host.pause(PAUSE_FOR_REFRESH_MS).type("x");   // the caller reads the prompt first
    host.pause(PAUSE_FOR_REFRESH_MS);
    int after = next_key_number(host);
    lone_escape(host);
    run_module(host);

    auto s = screen_at_key(host, after);
    EXPECT_EQ(s->row_cp437(3).substr(33, 11), "C:\\DOCS\\*.*");
    EXPECT_EQ(file_row(*s, 1), padded("    A.TXT         1"));
}

// The same for the prompt that counts the files left out: D right after a
// move, and the caller pauses over the prompt.
TEST_F(TransferTest, PaneRefreshedDuringTheCountPromptIsNotLeftShowingTheOldDirectory)
{
    std::string parent = "C:";
    for (int i = 1; i <= 7; ++i)
        parent += "\\LEVEL00" + std::to_string(i);
    host.fs.add_file(parent + "\\ABCD\\ABCDEFG.A", "long");  // 80 characters
    host.fs.add_file(parent + "\\A.TXT", "a");
    host.type("1T8D");                           // the deepest directory tagged, then up one
    host.pause(PAUSE_FOR_REFRESH_MS).type("x");  // the caller reads the prompt first
    host.pause(PAUSE_FOR_REFRESH_MS);
    int after = next_key_number(host);
    lone_escape(host);
    run_module(host);

    EXPECT_EQ(status_text(*screen_at_key(host, after - 1), 23),
              "1 tagged file could not be listed, press any key. . .");
    auto s = screen_at_key(host, after);
    EXPECT_NE(s->row_cp437(3).find(parent + "\\*.*"), std::string::npos);
    EXPECT_EQ(file_row(*s, 1), padded("    A.TXT         1"));
}

TEST_F(TransferTest, TagsNameWhateverFileIsNowAtTheirPosition)
{
    host.fs.add_file("C:\\DOCS\\B.TXT", "b");
    host.fs.add_file("C:\\DOCS\\C.TXT", "c");
    host.fs.add_file("C:\\DOCS\\D.TXT", "d");
    std::vector<std::string> lists;
    host.on_menu = [&](int16_t, const char*) -> int16_t {
        lists.push_back(host.fs.content("A:\\TAGLIST.TXT"));
        if (lists.size() == 1) {  // the directory changes after the first download
            host.fs.add_file("C:\\DOCS\\A.TXT", "a");
            host.fs.find("C:\\DOCS\\C.TXT")->attr |= DOS_ATTR_HIDDEN;
            host.fs.find("C:\\DOCS\\D.TXT")->attr |= DOS_ATTR_HIDDEN;
        }
        return 0;
    };
    host.type("2").pause(PAUSE_FOR_REFRESH_MS).key(KEY_TAB).type("T2T").key(KEY_TAB);  // B and D
    host.type("DD");
    lone_escape(host);
    run_module(host);

    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0], "C:\\DOCS\\B.TXT\r\nC:\\DOCS\\D.TXT\r\n");
    // Position 0 is A.TXT now; position 2 lies past the last file.
    EXPECT_EQ(lists[1], "C:\\DOCS\\A.TXT\r\n");
}

// The caller is told how many tagged files the list left out, before the
// host sends the others.
TEST_F(TransferTest, FilesWhosePathsWouldNotFitAreLeftOutAndCounted)
{
    // C:\LEVEL001\...\LEVEL007\ABCD is 70 characters: its listing pattern
    // fits, and so does a file name of 8 (79 in all) but not one of 9.
    std::string dir = "C:";
    for (int i = 1; i <= 7; ++i)
        dir += "\\LEVEL00" + std::to_string(i);
    dir += "\\ABCD";
    ASSERT_EQ(dir.size(), 70u);
    host.fs.add_file(dir + "\\ABCDEFG.A", "long");
    host.fs.add_file(dir + "\\ABCDEFG.B", "long");
    host.fs.add_file(dir + "\\ABCDEFGH", "fits");
    std::vector<std::string> lists;
    record_tag_lists(host, lists);
    host.type("1T");
    int command = next_key_number(host);
    host.type("D").type("x");  // x answers the prompt
    int after = next_key_number(host);
    lone_escape(host);
    run_module(host);

    auto prompt = screen_at_key(host, command + 1);
    EXPECT_EQ(status_text(*prompt, 23), "2 tagged files could not be listed, press any key. . .");
    EXPECT_EQ(calls_between_keys(host, command, command + 1, {HostFn::menu_function}).size(), 0u);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0], dir + "\\ABCDEFGH\r\n");
    auto before = screen_at_key(host, command);
    auto back = screen_at_key(host, after);
    for (int row = 1; row <= 24; ++row)
        EXPECT_EQ(back->row_cp437(row), before->row_cp437(row)) << row;
}

}  // namespace
