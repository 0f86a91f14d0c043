// The built-in packer: TAGLIST.ZIP's entries and names.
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

    said.clear();
    write_list("");
    EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 1);
    EXPECT_FALSE(fs::exists(work / "TAGLIST.ZIP"));
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=A:\\TAGLIST.ZIP /A"), 1);
    EXPECT_EQ(said, std::vector<std::string>{"Nothing to send: 1 listed file could not be found."});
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
    EXPECT_EQ(shown.front(), "Packing TAGLIST.ZIP: 0/5 files, 0 bytes/36 bytes [................]");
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
