// G in the pager over the files list: which entry a line belongs to, and
// whole sessions in virtual time (the real browser on the real host
// services and lists) that find a line with F, press G and land on the
// file, three folders deep and past the first page of its folder, ready
// for T; and G on a line that is no entry, which moves nothing.
#include "platform/door/goto_entry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "browse_helpers.h"
#include "file_helpers.h"
#include "platform/door/session.h"
#include "platform/files/dosfs.h"
#include "platform/files/files_list.h"
#include "scripted_connection.h"
#include "state.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

TEST(GotoEntry, EachLineOfAnEntryLeadsToItsPathAndNoOtherLineDoes)
{
    const std::string pad43(43, ' ');
    const std::vector<std::string> list = {
        "Files of drive C:",                                                          // 0 header
        "  2 files",                                                                  // 1 header
        "",                                                                           // 2
        "C:\\DOCS\\READ.ME" + std::string(13, ' ') + "12 2026-12-20  Read me first",  // 3
        pad43 + "a description that goes on",                                         // 4
        pad43 + "and on",                                                             // 5
        "C:\\A2345678\\B2345678\\C2345678\\",                                         // 6 path above
        "  D2345678\\E2345678.TXT",                                                   // 7
        std::string(27, ' ') + "345 2026-12-21  Deep file",                           // 8
        pad43 + "its description",                                                    // 9
        "Totals: 2 files",                                                            // 10
    };
    const std::string deep = "C:\\A2345678\\B2345678\\C2345678\\D2345678\\E2345678.TXT";
    struct Case {
        size_t at;
        const char* path;  // null: no entry
    } cases[] = {
        {0, nullptr},
        {1, nullptr},
        {2, nullptr},
        {3, "C:\\DOCS\\READ.ME"},
        {4, "C:\\DOCS\\READ.ME"},
        {5, "C:\\DOCS\\READ.ME"},
        {6, deep.c_str()},
        {7, deep.c_str()},
        {8, deep.c_str()},
        {9, deep.c_str()},
        {10, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        auto path = entry_path_of(list, c.at);
        if (c.path)
            EXPECT_EQ(path.value_or("(none)"), c.path);
        else
            EXPECT_FALSE(path.has_value()) << *path;
    }
}

TEST(GotoEntry, TheKeysLeadFromTheTreesTopByPagesThenSteps)
{
    PanePlace place;
    place.tree = 20;
    place.file = 3;
    EXPECT_EQ(keys_to_place(place, 18), "73" + std::string(2, '2') + "\t222");
}

class GotoSession : public ::testing::Test {
protected:
    fs::path root;
    std::unique_ptr<FilesLists> lists;

    void SetUp() override
    {
        char name[] = "/tmp/varok-goto-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
        fs::create_directories(root / "work");
        write_text(root / "tree/ALPHA/A.TXT", "a\r\n");
        write_text(root / "tree/ROOT.TXT", "root\r\n");
        const fs::path three = root / "tree/ONE/TWO/THREE";
        for (int i = 0; i < 25; ++i)
            write_text(three / ("F" + std::to_string(10 + i) + ".TXT"), "f\r\n");
        // Its 8.3 name sorts after the F files and before ZZ.TXT: the
        // 26th of 27, on the pane's second page.
        write_text(three / "Report with a long real name that Goes onto a second line.txt", "r\r\n");
        write_text(three / "ZZ.TXT", "z\r\n");
        write_text(three / "FILES.BBS", "F10.TXT Same words for two\r\nZZ.TXT Same words for two\r\n");
        std::string error;
        ASSERT_TRUE(dosfs_map_drive('C', (root / "tree").string(), error)) << error;
        ASSERT_TRUE(dosfs_map_drive('A', (root / "work").string(), error)) << error;
        lists = std::make_unique<FilesLists>(DEFAULT_FILES_LIST, (root / "work/lists").string());
        dosfs_set_virtual_files(lists->virtual_files());
        ASSERT_EQ(chdir((root / "work").c_str()), 0);
    }

    void TearDown() override
    {
        dosfs_set_virtual_files({});
        lists.reset();
        dosfs_unmap_all();
        fs::remove_all(root);
    }

    // Opens the list from the root's file pane, finds text with F, then
    // sends after. Returns what the caller was sent.
    std::string run(const std::string& text, const std::vector<Send>& after)
    {
        Options options;
        options.charset = Charset::cp437;
        options.arrow_keys = true;
        SteadyClock::time_point started = virtual_now;
        std::vector<Send> script = {{500ms, "\t"}, {800ms, "V"}};
        if (!text.empty())
            script.insert(script.end(), {{1500ms, "F"}, {1700ms, text}, {1900ms, "\r"}});
        for (const Send& s : after)
            script.push_back({s.at + 2000ms, s.bytes});
        std::vector<SteadyClock::time_point> sleeps;
        auto connection = std::make_unique<ScriptedConnection>(script, started, sleeps);
        std::string written;
        connection->written = &written;
        DownloadLog log;
        EXPECT_EQ(session_run(options, std::move(connection), {}, log, virtual_clock), 0);
        return written;
    }
};

// The file pane's row that shows name, or "(none)".
std::string pane_row_with(Oracle& o, const std::string& name)
{
    for (int r = 1; r <= PANE_ROWS; ++r) {
        if (file_row(o, r).find(name) != std::string::npos)
            return file_row(o, r);
    }
    return "(none)";
}

// From the entry's first line and from the line its long name goes on
// to, G lands on the file: its folder, three deep, highlighted in the
// tree, the file highlighted on the pane's second page (the G typed at
// the search prompt only types); T, typed while
// the keys that lead there still play, waits for them and then tags it.
TEST_F(GotoSession, GFromAnyLineOfAnEntryLandsOnTheFileReadyForT)
{
    for (const char* found : {"Report with", "Goes onto"}) {
        SCOPED_TRACE(found);
        std::string screen = run(found, {{500ms, "G"}, {550ms, "T"}});
        ASSERT_GE(selected_tree_index, 0);
        EXPECT_STREQ(tree_table[selected_tree_index].name, "THREE");
        EXPECT_EQ(tree_table[selected_tree_index].level, 2);
        EXPECT_EQ(file_pane_active, 1);
        Oracle o;
        o.write_raw(screen);
        // T tagged the file and moved the highlight on to ZZ.TXT.
        EXPECT_EQ(pane_row_with(o, "REPORT").substr(0, 4), "  * ") << pane_row_with(o, "REPORT");
        const std::string highlighted = highlighted_rows(o, FILE_PANE_LEFT);
        ASSERT_TRUE(!highlighted.empty() && highlighted.find(' ') == std::string::npos) << highlighted;
        EXPECT_NE(file_row(o, std::stoi(highlighted)).find("ZZ.TXT"), std::string::npos);
        EXPECT_NE(pane_row_with(o, "ZZ.TXT"), "(none)");
        EXPECT_EQ(pane_row_with(o, "F10.TXT"), "(none)");  // not the first page
    }
}

// Two entries under the same description: G on the second's lands on
// the second file, not on the first.
TEST_F(GotoSession, GOnALineThatRepeatsLandsOnItsOwnEntry)
{
    std::string screen = run("Same words", {{300ms, "R"}, {800ms, "G"}});
    EXPECT_STREQ(tree_table[selected_tree_index].name, "THREE");
    Oracle o;
    o.write_raw(screen);
    const std::string highlighted = highlighted_rows(o, FILE_PANE_LEFT);
    ASSERT_TRUE(!highlighted.empty() && highlighted.find(' ') == std::string::npos) << highlighted;
    EXPECT_NE(file_row(o, std::stoi(highlighted)).find("ZZ.TXT"), std::string::npos)
        << file_row(o, std::stoi(highlighted));
}

// On the list's header G moves nothing and says why; row 25 names the
// key while the list is open.
TEST_F(GotoSession, GOnALineThatIsNoEntryDoesNothingAndSaysSo)
{
    std::string before = run("", {});
    Oracle shown;
    shown.write_raw(before);
    EXPECT_EQ(status_text(shown, 25), "G: go to the file of this line");

    std::string screen = run("", {{500ms, "G"}});
    Oracle o;
    o.write_raw(screen);
    EXPECT_EQ(status_text(o, 25), "This line names no file.");
    EXPECT_EQ(status_text(o, 2).rfind("Varok Viewer: ALLFILES.TXT", 0), 0u) << status_text(o, 2);
    EXPECT_EQ(selected_tree_index, 0);
}

}  // namespace
