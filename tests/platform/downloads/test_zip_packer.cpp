// The built-in packer: TAGLIST.ZIP's entries and names.
#include <sys/mount.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include "menu_fixture.h"

TEST(MenuParse, ArchiveNames)
{
    EXPECT_EQ(archive_entry_name("C:\\DOCS\\README.TXT"), "DOCS/README.TXT");
    EXPECT_EQ(archive_entry_name("D:\\TOP.TXT"), "TOP.TXT");
    for (const char* bad : {"C:\\..\\X.TXT", "C:\\A\\.\\B", "C:\\A\\\\B", "C:\\A\\", "C:\\", "C:TOP.TXT",
                            "TOP.TXT", "C:\\A/B\\C"}) {
        EXPECT_FALSE(archive_entry_name(bad)) << bad;
    }
}

TEST_F(MenuTest, PackerStoresEachFileOnceUnderItsPath)
{
    write_text(root / "C/DOCS/README.TXT", "docs readme");
    write_text(root / "C/SRC/README.TXT", "src readme");
    write_text(root / "C/TOP.TXT", std::string(300000, 'x'));
    write_text(root / "SECRET.TXT", "outside the drive");
    write_text(work / "TAGLIST.ZIP", "an old archive");
    write_list("C:\\TOP.TXT\r\nC:\\DOCS\\README.TXT\r\nC:\\SRC\\README.TXT\r\nc:\\top.txt\r\n"
               "C:\\GONE.TXT\r\nC:\\..\\SECRET.TXT\r\n");

    EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 0);
    EXPECT_EQ(read_archive(work / "TAGLIST.ZIP"),
              (std::map<std::string, std::string>{{"DOCS/README.TXT", "docs readme"},
                                                  {"SRC/README.TXT", "src readme"},
                                                  {"TOP.TXT", std::string(300000, 'x')}}));
    EXPECT_EQ(said,
              (std::vector<std::string>{"2 listed files could not be found and were left out of TAGLIST.ZIP.",
                                        "TAGLIST.ZIP holds 3 files, " +
                                            size_text(fs::file_size(work / "TAGLIST.ZIP")) + "."}));
    EXPECT_EQ(hand_overs, 0);
}

TEST_F(MenuTest, PackerKeepsDrivesApartAndLeavesNoStaleArchive)
{
    write_text(root / "C/A.TXT", "c");
    write_text(root / "D/A.TXT", "d");
    write_list("C:\\A.TXT\r\nD:\\A.TXT\r\n");
    EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 0);
    EXPECT_EQ(read_archive(work / "TAGLIST.ZIP"),
              (std::map<std::string, std::string>{{"C/A.TXT", "c"}, {"D/A.TXT", "d"}}));

    // Nothing tagged: the caller reads why once, as for D, and the
    // download that follows is quiet.
    said.clear();
    write_list("");
    DownloadAllowance allowance;
    services.allowance = &allowance;
    EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 1);
    EXPECT_FALSE(fs::exists(work / "TAGLIST.ZIP"));
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=A:\\TAGLIST.ZIP /A"), 1);
    EXPECT_EQ(said, std::vector<std::string>{"Nothing to send."});
}

// The entries go by the files' real paths beneath their drives, made safe;
// a component that is not UTF-8 goes by its 8.3 name, and so does a file
// whose safe name another one already took. --classic keeps the 8.3 paths.
// While the archive is written the caller sees how far it has got.
TEST_F(MenuTest, PackerNamesEntriesByTheirRealPaths)
{
    place("C:\\LONGFO~1\\AFILEW~1.TXT",
          root / "C/Long Folder Name/a file with spaces and a very long name.txt", "long");
    place("C:\\CAF~1\\N_AME~1.TXT",
          root / "C/caf\xe9/n\x1b"
                 "ame.txt",
          "latin-1 folder");
    place("C:\\X_~1.TXT", root / "C/x\n.txt", "newline");
    place("C:\\X_.TXT", root / "C/x_.txt", "underscore");
    place("D:\\-DASH~1.TXT", root / "D/-dash.txt", "d");
    write_list("C:\\LONGFO~1\\AFILEW~1.TXT\r\nC:\\CAF~1\\N_AME~1.TXT\r\nC:\\X_~1.TXT\r\nC:\\X_.TXT\r\n"
               "D:\\-DASH~1.TXT\r\n");

    EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 0);
    EXPECT_EQ(read_archive(work / "TAGLIST.ZIP"),
              (std::map<std::string, std::string>{
                  {"C/Long Folder Name/a file with spaces and a very long name.txt", "long"},
                  {"C/CAF~1/n_ame.txt", "latin-1 folder"},
                  {"C/x_.txt", "newline"},
                  {"C/X_.TXT", "underscore"},
                  {"D/_dash.txt", "d"},
              }));
    // At once, then no more than once a second.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(),
              "Packing TAGLIST.ZIP: 0/5 files, 0 bytes/36 bytes [................]; ESC stops");
    for (const std::string& line : shown)
        EXPECT_EQ(line.substr(0, 21), "Packing TAGLIST.ZIP: ");
    EXPECT_EQ(said, std::vector<std::string>{"TAGLIST.ZIP holds 5 files, " +
                                             size_text(fs::file_size(work / "TAGLIST.ZIP")) + "."});

    settings.classic = true;
    EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 0);
    std::set<std::string> names;
    for (const auto& entry : read_archive(work / "TAGLIST.ZIP"))
        names.insert(entry.first);
    EXPECT_EQ(names, (std::set<std::string>{"C/LONGFO~1/AFILEW~1.TXT", "C/CAF~1/N_AME~1.TXT", "C/X_~1.TXT",
                                            "C/X_.TXT", "D/-DASH~1.TXT"}));
}

namespace {

// The packer's tests that read the archive back with a real unzip.
class ZipPacker : public LoggedMenuTest {
protected:
    // Z: the packer, then the archive's download, copied into the
    // download folder as locally.
    void pack_and_send(const std::string& list)
    {
        write_list(list);
        run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT");
        run(MENU_DOWNLOAD, "/F=A:\\TAGLIST.ZIP /A");
    }

    // The archive as a real unzip extracts it; empty when it did not
    // extract every member.
    std::map<std::string, std::string> unzipped()
    {
        return ::unzipped(work / "TAGLIST.ZIP", root / "unzipped");
    }
};

// q/x<LF>y made safe is q/x_y, a file where q/x_y/z needs a folder: it goes
// by its 8.3 path, and unzip extracts both.
TEST_F(ZipPacker, NoNameIsBothAFileAndAFolder)
{
    write_text(root / "C/q/x\ny", "newline");
    aliases["C:\\Q\\X_Y~1"] = root / "C/q/x\ny";
    write_text(root / "C/q/x_y/z", "under");
    aliases["C:\\Q\\X_Y\\Z"] = root / "C/q/x_y/z";
    for (const char* list : {"C:\\Q\\X_Y~1\r\nC:\\Q\\X_Y\\Z\r\n", "C:\\Q\\X_Y\\Z\r\nC:\\Q\\X_Y~1\r\n"}) {
        pack_and_send(list);
        EXPECT_EQ(unzipped(),
                  (std::map<std::string, std::string>{{"Q/X_Y~1", "newline"}, {"q/x_y/z", "under"}}))
            << list;
    }
}

// Packing stops at the caller's ESC or Ctrl-X, and at the end of the
// session: no archive, nothing sent, and the log says which it was.
TEST_F(ZipPacker, PackingStopsAtTheCallersKeyOrTheSessionsEnd)
{
    write_text(root / "C/A.TXT", "a");
    write_text(root / "C/B.TXT", "b");
    struct Case {
        bool key;
        std::vector<std::string> said;
        const char* reason;
    } cases[] = {
        {true, {"Packing cancelled."}, "the caller cancelled it"},
        {false, {}, "the session ended"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        said.clear();
        logged.clear();
        int looks = 0;
        services.cancel_key = [&] { return c.key && ++looks > 1; };
        services.session_over = [&] { return !c.key && ++looks > 1; };
        pack_and_send("C:\\A.TXT\r\nC:\\B.TXT\r\n");
        EXPECT_EQ(said, c.said);
        EXPECT_FALSE(fs::exists(work / "TAGLIST.ZIP"));
        ASSERT_EQ(logged.size(), 2u);
        for (const std::string& line : logged)
            EXPECT_EQ(line.substr(0, 10), "cancelled ") << line;
        EXPECT_NE(logged[0].find(c.reason), std::string::npos) << logged[0];
    }
}

// A work folder too small for the archive: the caller reads once that the
// server is short of space, the download that follows is quiet, and each
// listed file has one line in the log, with that reason.
TEST_F(ZipPacker, AFullWorkFolderIsToldOnce)
{
    if (mount("tmpfs", work.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(errno) << ")";
    struct Unmount {
        const fs::path& at;
        ~Unmount() { umount(at.c_str()); }
    } unmount{work};
    std::mt19937 bits(18);
    std::string random;
    for (int i = 0; i < 200000; ++i)
        random += char(bits());
    write_text(root / "C/BIG.BIN", random);
    pack_and_send("C:\\BIG.BIN\r\n");
    ASSERT_EQ(said.size(), 1u) << said.back();
    EXPECT_EQ(said[0].rfind("Cannot pack: the server is short of space (195 KB needed, ", 0), 0u) << said[0];
    ASSERT_EQ(logged.size(), 1u) << logged.back();
    EXPECT_EQ(logged[0].rfind("failed 200000 C:\\BIG.BIN cannot pack: the server is short of space (", 0), 0u)
        << logged[0];
    EXPECT_EQ(allowance.taken, 0u);
}

// Nothing tagged: "Nothing to send.", as D says it, once.
TEST_F(ZipPacker, NothingTaggedIsNothingToSend)
{
    pack_and_send("");
    EXPECT_EQ(said, std::vector<std::string>{"Nothing to send."});
    EXPECT_TRUE(logged.empty());
}

// --classic packs with the browser's "please wait" alone: no progress
// line and no summary.
TEST_F(ZipPacker, ClassicPacksWithoutProgressOrSummary)
{
    write_text(root / "C/A.TXT", "a");
    settings.classic = true;
    write_list("C:\\A.TXT\r\n");
    EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 0);
    EXPECT_EQ(unzipped(), (std::map<std::string, std::string>{{"A.TXT", "a"}}));
    EXPECT_TRUE(shown.empty()) << shown.front();
    EXPECT_TRUE(said.empty()) << said.front();
}

}  // namespace
