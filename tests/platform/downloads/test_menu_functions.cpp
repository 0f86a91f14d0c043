// The menu functions: their parameters, the dispatch to a program of the
// sysop's, and what a download records in the log and the allowance.
#include "menu_fixture.h"

TEST(MenuParse, DownloadParameters)
{
    struct Case {
        const char* parameter;
        bool ok;
        bool is_list;
        const char* path;
    } cases[] = {
        {"/F=@A:\\TAGLIST.TXT /A", true, true, "A:\\TAGLIST.TXT"},
        {"/F=A:\\TAGLIST.ZIP /A", true, false, "A:\\TAGLIST.ZIP"},
        {"/f=C:\\X.TXT", true, false, "C:\\X.TXT"},
        {"  /F=C:\\X.TXT \t /A  ", true, false, "C:\\X.TXT"},
        {"", false, false, ""},
        {"   ", false, false, ""},
        {"/F=", false, false, ""},
        {"/F=@ /A", false, false, ""},
        {"/F= /A", false, false, ""},
        {"F=C:\\X.TXT /A", false, false, ""},
        {"/A /F=C:\\X.TXT", false, false, ""},
        {"/F=C:\\X.TXT junk", false, false, ""},
        {"/F=C:\\X.TXT /", false, false, ""},
    };
    for (const Case& c : cases) {
        auto request = parse_download_parameter(c.parameter);
        ASSERT_EQ(request.has_value(), c.ok) << c.parameter;
        if (!c.ok)
            continue;
        EXPECT_EQ(request->is_list, c.is_list) << c.parameter;
        EXPECT_EQ(request->path, c.path) << c.parameter;
    }
}

TEST(MenuParse, RunParameters)
{
    auto request = parse_run_parameter("*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->name, "COMP.BAT");
    EXPECT_EQ(request->args, (std::vector<std::string>{"TAGLIST.ZIP", "TAGLIST.TXT"}));
    request = parse_run_parameter("*c /c comp.bat");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->name, "COMP.BAT");
    EXPECT_TRUE(request->args.empty());
    for (const char* bad : {"", "*C", "*C /C", "/C COMP.BAT X", "*C COMP.BAT X Y", "C /C COMP.BAT"}) {
        EXPECT_FALSE(parse_run_parameter(bad)) << bad;
    }
}

TEST_F(MenuTest, NothingToSendReturnsAtOnce)
{
    write_list("");
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=@A:\\TAGLIST.TXT /A"), 0);
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\GONE.TXT /A"), 1);
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=@A:\\NOLIST.TXT /A"), 1);
    EXPECT_EQ(said, (std::vector<std::string>{"Nothing to send.",
                                              "Nothing to send: 1 listed file could not be found.",
                                              "Download failed: the list A:\\NOLIST.TXT cannot be read."}));
    EXPECT_EQ(hand_overs, 0);
    EXPECT_TRUE(fs::is_empty(downloads));
}

TEST_F(MenuTest, SysopsProgramRunsInTheWorkFolderInsteadOfThePacker)
{
    write_text(root / "C/A.TXT", "a");
    write_list("C:\\A.TXT\r\n");
    fs::path record = root / "argv";
    settings.programs["COMP.BAT"] = recording_script("pack", record).string() + " -r";

    // It writes no archive: nothing to send.
    EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C comp.bat TAGLIST.ZIP TAGLIST.TXT"), 1);
    EXPECT_EQ(lines_of(read_text(record)),
              (std::vector<std::string>{"-r", "TAGLIST.ZIP", "TAGLIST.TXT", work.string()}));
    EXPECT_FALSE(fs::exists(work / "TAGLIST.ZIP"));
    EXPECT_EQ(hand_overs, 1);
    EXPECT_EQ(said, std::vector<std::string>{"COMP.BAT made no TAGLIST.ZIP; nothing to send."});
}

// An archive an earlier caller left in a kept work folder is never sent for
// this one: it goes before the sysop's packer runs, and a packer that fails
// or writes none sends nothing; one that writes the archive sends it.
TEST_F(LoggedMenuTest, TheSysopsPackerNeverSendsAnOldArchive)
{
    write_text(root / "C/A.TXT", "a");
    write_list("C:\\A.TXT\r\n");
    fs::path sent = root / "sent-argv";
    settings.download_command = recording_script("get", sent).string();
    struct Case {
        const char* packer;
        int16_t packed;
        std::vector<std::string> said;
    } cases[] = {
        {"#!/bin/sh\necho new > \"$1\"\n", 0, {"Sent 1 file, 4 bytes."}},
        {"#!/bin/sh\necho half > \"$1\"\nexit 3\n", 1, {"COMP.BAT failed: packer exited with status 3."}},
        {"#!/bin/sh\nexit 0\n", 1, {"COMP.BAT made no TAGLIST.ZIP; nothing to send."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packer);
        said.clear();
        fs::remove(sent);
        write_text(root / "bin/packer", c.packer);
        fs::permissions(root / "bin/packer", fs::perms::owner_all);
        settings.programs["COMP.BAT"] = (root / "bin/packer").string();
        write_text(work / "TAGLIST.ZIP", "an earlier caller's archive");
        EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), c.packed);
        EXPECT_EQ(run(MENU_DOWNLOAD, "/F=A:\\TAGLIST.ZIP /A"), c.packed);
        EXPECT_EQ(said, c.said);
        EXPECT_EQ(fs::exists(sent), c.packed == 0);
        if (c.packed != 0) {
            EXPECT_FALSE(fs::exists(work / "TAGLIST.ZIP"));
        }
    }
}

TEST_F(MenuTest, MissingAndFailingProgramsAreTold)
{
    settings.programs["FAIL.BAT"] = "false";
    settings.programs["GONE.BAT"] = "/nonexistent/tool -x";
    struct Case {
        const char* parameter;
        const char* message;
    } cases[] = {
        {"*C /C OTHER.BAT A B", "Cannot run OTHER.BAT: no such program is set up here."},
        {"*C /C FAIL.BAT A", "FAIL.BAT failed: false exited with status 1."},
        {"*C /C GONE.BAT", "GONE.BAT failed: cannot run tool (No such file or directory)."},
        {"*C /C COMP.BAT TAGLIST.ZIP", "COMP.BAT needs the archive and the list file."},
        {"*C /C COMP.BAT ..\\X.ZIP TAGLIST.TXT",
         "COMP.BAT needs the archive and the list as plain file names."},
        {"*C /C COMP.BAT TAGLIST.ZIP NOLIST.TXT", "Cannot pack: the list NOLIST.TXT cannot be read."},
        {"RUN COMP.BAT", "Cannot run \"RUN COMP.BAT\": not a program request."},
    };
    for (const Case& c : cases) {
        said.clear();
        EXPECT_EQ(run(MENU_RUN_PROGRAM, c.parameter), 1) << c.parameter;
        EXPECT_EQ(said, std::vector<std::string>{c.message});
    }
}

// Every file offered is noted with what became of it; sent files count
// against the allowance, a failed command's files too (they may have gone).
TEST_F(LoggedMenuTest, EachFileOfferedIsLogged)
{
    write_text(root / "C/A.TXT", "aaaa");
    write_text(root / "C/B.TXT", "bb");
    write_list("C:\\A.TXT\r\nC:\\GONE.TXT\r\nC:\\B.TXT\r\n");
    fs::path record = root / "argv";
    settings.download_command = recording_script("get", record).string();
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=@A:\\TAGLIST.TXT /A"), 0);
    EXPECT_EQ(logged, (std::vector<std::string>{"failed 0 C:\\GONE.TXT not found", "sent 4 C:\\A.TXT",
                                                "sent 2 C:\\B.TXT"}));
    EXPECT_EQ(allowance.taken, 6u);

    logged.clear();
    settings.download_command = "false";
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\A.TXT /A"), 1);
    EXPECT_EQ(logged, std::vector<std::string>{"failed 4 C:\\A.TXT false exited with status 1"});
    EXPECT_EQ(allowance.taken, 10u);

    logged.clear();
    settings.download_command.clear();
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\B.TXT /A"), 0);  // local mode: copied
    EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 0);
    EXPECT_EQ(logged, (std::vector<std::string>{"sent 2 C:\\B.TXT", "failed 0 C:\\GONE.TXT not found",
                                                "packed 4 C:\\A.TXT", "packed 2 C:\\B.TXT"}));
}

// --browse-only: D and Z say that nothing is offered, in every mode, and
// neither a download command nor a packer (built in or the sysop's) runs.
TEST_F(LoggedMenuTest, BrowseOnlySendsAndPacksNothing)
{
    settings.browse_only = true;
    write_text(root / "C/A.TXT", "a");
    write_list("C:\\A.TXT\r\n");
    fs::path record = root / "argv";
    for (bool door : {false, true}) {
        SCOPED_TRACE(door ? "door" : "local");
        said.clear();
        logged.clear();
        settings.door_mode = door;
        settings.download_command = door ? recording_script("get", record).string() : "";
        settings.programs.clear();
        if (door)
            settings.programs["COMP.BAT"] = recording_script("pack", record).string();
        EXPECT_EQ(run(MENU_DOWNLOAD, "/F=@A:\\TAGLIST.TXT /A"), 1);
        EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 1);
        EXPECT_EQ(run(MENU_DOWNLOAD, "/F=A:\\TAGLIST.ZIP /A"), 1);
        EXPECT_EQ(said, (std::vector<std::string>{BROWSE_ONLY_MESSAGE, BROWSE_ONLY_MESSAGE}));
        EXPECT_EQ(logged,
                  std::vector<std::string>{"refused 1 C:\\A.TXT downloads are not offered (browse only)"});
    }
    EXPECT_FALSE(fs::exists(record));
    EXPECT_FALSE(fs::exists(work / "TAGLIST.ZIP"));
    EXPECT_TRUE(fs::is_empty(downloads));
    EXPECT_EQ(hand_overs, 0);
    EXPECT_EQ(allowance.taken, 0u);
}

// --max-download: a download that would pass what is left is refused whole,
// saying how much is left, and nothing of it goes; in every mode.
TEST_F(LoggedMenuTest, MaxDownloadRefusesWhatWouldPassIt)
{
    write_text(root / "C/A.BIN", std::string(600, 'a'));
    write_text(root / "C/B.BIN", std::string(600, 'b'));
    write_list("C:\\A.BIN\r\nC:\\B.BIN\r\n");
    fs::path record = root / "argv";
    for (bool door : {false, true}) {
        SCOPED_TRACE(door ? "door" : "local");
        said.clear();
        logged.clear();
        fs::remove(record);
        allowance = DownloadAllowance{};
        allowance.limit = 1000;
        settings.download_command = door ? recording_script("get", record).string() : "";
        EXPECT_EQ(run(MENU_DOWNLOAD, "/F=@A:\\TAGLIST.TXT /A"), 1);
        EXPECT_EQ(said, std::vector<std::string>{
                            "Download refused: 1.2 KB is more than the 1000 bytes left for this call."});
        EXPECT_FALSE(fs::exists(record));
        EXPECT_TRUE(fs::is_empty(downloads));
        EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\A.BIN /A"), 0);
        EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\B.BIN /A"), 1);
        EXPECT_EQ(said.back(), "Download refused: 600 bytes is more than the 400 bytes left for this call.");
        EXPECT_EQ(logged,
                  (std::vector<std::string>{
                      "refused 600 C:\\A.BIN over the download limit, 1000 bytes left",
                      "refused 600 C:\\B.BIN over the download limit, 1000 bytes left", "sent 600 C:\\A.BIN",
                      "refused 600 C:\\B.BIN over the download limit, 400 bytes left"}));
        EXPECT_EQ(allowance.taken, 600u);
        for (const auto& entry : fs::directory_iterator(downloads))
            fs::remove(entry.path());
    }
}

// The daily limits last across calls (a new allowance each, one state
// folder): what one call took counts in the next, in bytes and in files,
// the archive as its members; a count that cannot be read refuses.
TEST_F(LoggedMenuTest, DailyLimitsLastAcrossCalls)
{
    write_text(root / "C/A.BIN", std::string(600, 'a'));
    write_text(root / "C/B.BIN", std::string(600, 'b'));
    write_text(root / "C/C.BIN", std::string(100, 'c'));
    settings.download_command = recording_script("get", root / "argv").string();
    auto call = [&](int64_t bytes, int64_t files) {
        said.clear();
        allowance = DownloadAllowance{};
        allowance.daily = {bytes, files, (root / "state").string(), caller_state_key("Ada")};
    };
    call(1000, -1);
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\A.BIN /A"), 0);
    EXPECT_EQ(said, std::vector<std::string>{"Sent 1 file, 600 bytes. 400 bytes left today."});
    call(1000, -1);
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\B.BIN /A"), 1);
    EXPECT_EQ(said,
              std::vector<std::string>{"Download refused: 600 bytes is more than the 400 bytes left today."});
    EXPECT_EQ(logged.back(), "refused 600 C:\\B.BIN over the daily download limit, 400 bytes left today");

    // Another caller's day is his own.
    allowance.daily.key = caller_state_key("Bob");
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\B.BIN /A"), 0);

    call(-1, 2);
    write_list("C:\\B.BIN\r\nC:\\C.BIN\r\n");
    EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 1);
    EXPECT_EQ(said,
              std::vector<std::string>{"Download refused: 2 files is more than the 1 file left today."});
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\C.BIN /A"), 0);
    EXPECT_EQ(said.back(), "Sent 1 file, 100 bytes. 0 files left today.");

    call(-1, 5);
    fs::remove_all(root / "state");
    write_text(root / "state", "a file where the folder should be");
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\C.BIN /A"), 1);
    EXPECT_EQ(said, std::vector<std::string>{
                        "Download refused: today's downloads cannot be counted. Please tell the sysop."});
    EXPECT_NE(logged.back().find("the daily limit cannot be read: --state "), std::string::npos)
        << logged.back();
}

// The upload ratio counts the drop file's downloads and this session's
// against so many files per upload; without the drop file's counts it
// does not apply.
TEST_F(LoggedMenuTest, TheUploadRatioLeavesSoManyFilesPerUpload)
{
    write_text(root / "C/A.BIN", "a");
    write_text(root / "C/B.BIN", "b");
    settings.download_command = recording_script("get", root / "argv").string();
    allowance.ratio = {2, 1, 1};
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\A.BIN /A"), 0);
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\B.BIN /A"), 1);
    EXPECT_EQ(said.back(), "Download refused: 1 file is more than the 0 files your uploads allow.");
    EXPECT_EQ(logged.back(), "refused 1 C:\\B.BIN over the upload ratio, 0 files left");
    allowance.ratio = {2, -1, -1};
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\B.BIN /A"), 0);
}

// The archive counts as the bytes of its members, however well they pack:
// one that would pass the limit is not built (nor an old one left to be
// sent), and the download that follows adds no second message.
TEST_F(LoggedMenuTest, TheArchiveCountsTheBytesOfItsMembers)
{
    write_text(root / "C/Z.TXT", std::string(2000, 'z'));
    write_list("C:\\Z.TXT\r\n");
    write_text(work / "TAGLIST.ZIP", "an old archive");
    fs::path record = root / "argv";
    settings.download_command = recording_script("get", record).string();
    allowance.limit = 1500;
    EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 1);
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=A:\\TAGLIST.ZIP /A"), 1);
    EXPECT_EQ(said,
              std::vector<std::string>{"Download refused: 2 KB is more than the 1.4 KB left for this call."});
    EXPECT_FALSE(fs::exists(work / "TAGLIST.ZIP"));
    EXPECT_FALSE(fs::exists(record));

    // The sysop's packer is held to the same.
    settings.programs["COMP.BAT"] = recording_script("pack", root / "pack-argv").string();
    EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 1);
    EXPECT_FALSE(fs::exists(root / "pack-argv"));
    settings.programs.clear();

    said.clear();
    allowance.limit = 5000;
    EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 0);
    ASSERT_LT(fs::file_size(work / "TAGLIST.ZIP"), 1000u);
    // The archive's summary is shown, not said: its sending follows at once.
    const std::string holds = "Sent 1 file, " + size_text(fs::file_size(work / "TAGLIST.ZIP")) + ".";
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=A:\\TAGLIST.ZIP /A"), 0);
    EXPECT_EQ(allowance.taken, 2000u);
    EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 0);
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=A:\\TAGLIST.ZIP /A"), 0);
    EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 1);
    EXPECT_EQ(said,
              (std::vector<std::string>{
                  holds, holds, "Download refused: 2 KB is more than the 1000 bytes left for this call."}));
    EXPECT_EQ(allowance.taken, 4000u);
}

// Through the real DOS view with the sysop's hidden names: a list that
// names hidden files (a TAGLIST.TXT written by hand, say) sends and packs
// none of them.
TEST_F(LoggedMenuTest, HiddenNamesAreNotReachedThroughACraftedList)
{
    write_text(root / "C/private/plan.txt", "plan");
    write_text(root / "C/TOOL.EXE", "tool");
    write_text(root / "C/DOCS/OK.TXT", "ok");
    fs::create_directory_symlink("private", root / "C/pub");
    std::string error;
    ASSERT_TRUE(dosfs_map_drive('C', (root / "C").string(), error)) << error;
    ASSERT_TRUE(dosfs_map_drive('A', work.string(), error)) << error;
    dosfs_set_hidden({"*.exe", "private"});
    services.real_path = [](const std::string& dos) { return dosfs_real_path(dos.c_str()); };
    services.open_file = [](const std::string& dos) { return dosfs_open(dos.c_str(), "rb"); };
    write_list("C:\\PRIVATE\\PLAN.TXT\r\nC:\\PUB\\PLAN.TXT\r\nC:\\TOOL.EXE\r\nC:\\DOCS\\OK.TXT\r\n");
    fs::path record = root / "argv";
    settings.download_command = recording_script("get", record).string();

    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=@A:\\TAGLIST.TXT /A"), 0);
    EXPECT_EQ(recorded_files(record), std::vector<std::string>{"1/OK.TXT"});
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\TOOL.EXE /A"), 1);
    EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 0);
    EXPECT_EQ(read_archive(work / "TAGLIST.ZIP"),
              (std::map<std::string, std::string>{{"DOCS/OK.TXT", "ok"}}));
    EXPECT_EQ(said, (std::vector<std::string>{
                        "3 listed files could not be found and are left out.", "Sent 1 file, 2 bytes.",
                        "Nothing to send: 1 listed file could not be found.",
                        "3 listed files could not be found and were left out of TAGLIST.ZIP."}));
    EXPECT_EQ(shown.back(),
              "TAGLIST.ZIP holds 1 file, " + size_text(fs::file_size(work / "TAGLIST.ZIP")) + ".");
    dosfs_set_hidden({});
    dosfs_unmap_all();
}

// Through the real DOS view with access by level: a folder the caller may
// not see is not reached by a crafted list or a link to it, and one he may
// not download from is withheld from D, from a list's D and from Z, by its
// own path or a link's, and told.
TEST_F(LoggedMenuTest, FoldersAboveTheCallersLevelAreNotSent)
{
    write_text(root / "C/sysop/keys.txt", "keys");
    write_text(root / "C/members/club.txt", "club");
    write_text(root / "C/DOCS/OK.TXT", "ok");
    fs::create_directory_symlink("sysop", root / "C/pub");
    fs::create_symlink("../members/club.txt", root / "C/DOCS/CLUB.TXT");
    std::string error;
    ASSERT_TRUE(dosfs_map_drive('C', (root / "C").string(), error)) << error;
    ASSERT_TRUE(dosfs_map_drive('A', work.string(), error)) << error;
    ASSERT_TRUE(dosfs_set_access({(root / "C/sysop").string()}, {(root / "C/members").string()}, error))
        << error;
    services.real_path = [](const std::string& dos) { return dosfs_real_path(dos.c_str()); };
    services.open_file = [](const std::string& dos) { return dosfs_open(dos.c_str(), "rb"); };
    services.withheld = [](const std::string& dos) { return dosfs_withheld(dos.c_str()); };
    fs::path record = root / "argv";
    settings.download_command = recording_script("get", record).string();

    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\MEMBERS\\CLUB.TXT /A"), 1);
    EXPECT_FALSE(fs::exists(record));
    write_list("C:\\SYSOP\\KEYS.TXT\r\nC:\\PUB\\KEYS.TXT\r\nC:\\MEMBERS\\CLUB.TXT\r\nC:\\DOCS\\CLUB.TXT\r\n"
               "C:\\DOCS\\OK.TXT\r\n");
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=@A:\\TAGLIST.TXT /A"), 0);
    EXPECT_EQ(recorded_files(record), std::vector<std::string>{"1/OK.TXT"});
    EXPECT_EQ(run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 0);
    EXPECT_EQ(read_archive(work / "TAGLIST.ZIP"),
              (std::map<std::string, std::string>{{"DOCS/OK.TXT", "ok"}}));
    EXPECT_EQ(said, (std::vector<std::string>{
                        "Download refused: 1 file not offered at your level.",
                        "Download refused: 2 files not offered at your level, left out.",
                        "2 listed files could not be found and are left out.", "Sent 1 file, 2 bytes.",
                        "Download refused: 2 files not offered at your level, left out.",
                        "2 listed files could not be found and were left out of TAGLIST.ZIP."}));
    EXPECT_EQ(logged.front(), "refused 0 C:\\MEMBERS\\CLUB.TXT not offered at the caller's level");
    dosfs_unmap_all();
}
