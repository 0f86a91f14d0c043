// Downloads by link: the caller's choice, the ticket written as the files
// were checked, what it charges, and what is left off it.
#include "platform/downloads/link_ticket.h"

#include "menu_fixture.h"
#include "platform/downloads/ticket.h"

namespace {

class LinkTest : public LoggedMenuTest {
protected:
    fs::path spool;
    std::vector<std::string> asked;
    std::vector<LinkScreen> screens;
    char answer = 'L';

    void SetUp() override
    {
        LoggedMenuTest::SetUp();
        spool = root / "spool";
        fs::create_directories(spool);
        settings.door_mode = true;
        settings.web_url = "https://bbs.example.org/files/";
        settings.web_spool = spool.string();
        settings.send_way = SendWay::ask;
        settings.node = 4;
        settings.session_id = "0123456789abcdef";
        settings.alias = "Zoe";
        services.ask = [this](const std::string& prompt, const std::string& keys) {
            asked.push_back(prompt + "|" + keys);
            return answer;
        };
        services.show_link = [this](const LinkScreen& s) { screens.push_back(s); };
        // The server's way to a file: by its real path, strictly beneath
        // the drive.
        services.open_real = [this](char letter, const std::string& rel) {
            if (rel.find("..") != std::string::npos)
                return -1;
            return open((root / std::string(1, letter) / rel).c_str(), O_RDONLY | O_CLOEXEC);
        };
    }

    // The one ticket in the spool.
    Ticket the_ticket()
    {
        Ticket t;
        for (const auto& e : fs::directory_iterator(spool)) {
            std::string name = e.path().filename().string();
            if (name.size() > 7 && name.substr(name.size() - 7) == ".ticket") {
                UniqueFd fd(open(spool.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                EXPECT_EQ(read_ticket(fd.get(), name.substr(0, name.size() - 7), t), TicketRead::ok);
            }
        }
        return t;
    }
};

// Each file goes on the ticket as it is now, under the name TAGLIST.ZIP
// would give it; one the server would not find on its drive (the host's
// files list, the work folder's archive) is copied into the spool. All of
// it is charged at once and logged as linked.
TEST_F(LinkTest, TheTicketHoldsTheFilesAsCheckedAndChargesThem)
{
    write_text(root / "C/A.TXT", "aaaa");
    fs::create_directories(root / "D/Sub Dir");
    write_text(root / "D/Sub Dir/b.txt", "bb");
    aliases["D:\\SUBDIR~1\\B.TXT"] = root / "D/Sub Dir/b.txt";
    place("C:\\ALLFILES.TXT", work / "files-list", "the list");
    write_list("C:\\A.TXT\r\nD:\\SUBDIR~1\\B.TXT\r\nC:\\ALLFILES.TXT\r\n");
    int64_t before = time(nullptr);
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=@A:\\TAGLIST.TXT /A"), 0);
    EXPECT_EQ(asked, std::vector<std::string>{std::string(LINK_QUESTION) + "|ZL"});
    EXPECT_EQ(hand_overs, 0);

    Ticket t = the_ticket();
    ASSERT_EQ(t.files.size(), 3u);
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].url, "https://bbs.example.org/files/t/" + t.id);
    EXPECT_EQ(screens[0].files, 3u);
    EXPECT_EQ(screens[0].bytes, 14u);
    EXPECT_GE(t.expires, before + 24 * 3600);
    EXPECT_LE(t.expires, time(nullptr) + 24 * 3600);
    EXPECT_EQ(t.node, 4);
    EXPECT_EQ(t.session, "0123456789abcdef");
    EXPECT_EQ(t.alias, "Zoe");
    struct Expected {
        char drive;
        std::string rel;
        std::string name;
        fs::path file;
    } expected[] = {
        {'C', "A.TXT", "C/A.TXT", root / "C/A.TXT"},
        {'D', "Sub Dir/b.txt", "D/Sub Dir/b.txt", root / "D/Sub Dir/b.txt"},
        {TICKET_SPOOL_DRIVE, ticket_spooled_name(t.id, 2), "C/ALLFILES.TXT",
         spool / ticket_spooled_name(t.id, 2)},
    };
    for (size_t i = 0; i < 3; ++i) {
        const TicketFile& f = t.files[i];
        EXPECT_EQ(f.drive, expected[i].drive) << i;
        EXPECT_EQ(f.rel, expected[i].rel) << i;
        EXPECT_EQ(f.name, expected[i].name) << i;
        UniqueFd fd(open(expected[i].file.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_TRUE(ticket_file_unchanged(f, fd.get())) << i;
    }
    EXPECT_EQ(read_text(spool / ticket_spooled_name(t.id, 2)), "the list");
    EXPECT_EQ(fs::status(spool / ticket_spooled_name(t.id, 2)).permissions() & fs::perms::all,
              fs::perms(0640));
    EXPECT_EQ(logged, (std::vector<std::string>{"linked 4 C:\\A.TXT", "linked 2 D:\\SUBDIR~1\\B.TXT",
                                                "linked 8 C:\\ALLFILES.TXT"}));
    EXPECT_EQ(allowance.taken, 14u);
}

// Which way a download goes: the caller's key, or the only way set; no
// link without a URL, in local mode, or under --classic.
TEST_F(LinkTest, TheWayIsTheCallersOrTheOnlyOne)
{
    write_text(root / "C/A.TXT", "aaaa");
    fs::path record = root / "argv";
    struct Case {
        const char* what;
        SendWay way;
        char answer;
        bool classic;
        std::string url;
        bool asks;
        const char* logged;
    } cases[] = {
        {"L", SendWay::ask, 'L', false, "https://h/", true, "linked 4 C:\\A.TXT"},
        {"Z", SendWay::ask, 'Z', false, "https://h/", true, "sent 4 C:\\A.TXT"},
        {"ESC", SendWay::ask, '\0', false, "https://h/", true,
         "cancelled 4 C:\\A.TXT the caller chose neither ZMODEM nor a link"},
        {"link only", SendWay::link, 'Z', false, "https://h/", false, "linked 4 C:\\A.TXT"},
        {"zmodem only", SendWay::zmodem, 'L', false, "https://h/", false, "sent 4 C:\\A.TXT"},
        {"no URL", SendWay::ask, 'L', false, "", false, "sent 4 C:\\A.TXT"},
        {"classic", SendWay::ask, 'L', true, "https://h/", false, "sent 4 C:\\A.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        asked.clear();
        logged.clear();
        screens.clear();
        settings.send_way = c.way;
        settings.classic = c.classic;
        settings.web_url = c.url;
        settings.download_command = recording_script("get", record).string();
        answer = c.answer;
        run(MENU_DOWNLOAD, "/F=C:\\A.TXT /A");
        EXPECT_EQ(asked.size(), c.asks ? 1u : 0u);
        EXPECT_EQ(logged, std::vector<std::string>{c.logged});
        EXPECT_EQ(screens.size(), std::string(c.logged).rfind("linked", 0) == 0 ? 1u : 0u);
    }
}

// A file that changed after the download was checked is left off and the
// caller told; a spool that cannot be opened fails the link, nothing
// charged.
TEST_F(LinkTest, WhatChangedIsLeftOffAndAMissingSpoolFailsTheLink)
{
    write_text(root / "C/A.TXT", "aaaa");
    write_text(root / "C/B.TXT", "bb");
    write_list("C:\\A.TXT\r\nC:\\B.TXT\r\n");
    on_open(services, [&](const std::string& dos, int n) {
        if (dos == "C:\\B.TXT" && n == 1)
            write_text(root / "C/B.TXT", "bbb");
    });
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=@A:\\TAGLIST.TXT /A"), 0);
    EXPECT_EQ(the_ticket().files.size(), 1u);
    EXPECT_EQ(said, std::vector<std::string>{"1 file changed or could not be read and is not on the link."});
    EXPECT_EQ(logged, (std::vector<std::string>{"linked 4 C:\\A.TXT",
                                                "failed 2 C:\\B.TXT it changed after it was checked"}));
    EXPECT_EQ(allowance.taken, 4u);

    said.clear();
    logged.clear();
    settings.web_spool = (root / "no such spool").string();
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\A.TXT /A"), 1);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].rfind("Download link failed: the spool cannot be opened: ", 0), 0u) << said[0];
    EXPECT_EQ(allowance.taken, 4u);
    EXPECT_TRUE(screens.size() == 1);
}

}  // namespace

// A link is one more way out: a file withheld from the caller's level is
// left off the ticket and told, and what the ticket holds counts against
// the day as ZMODEM's files do.
TEST_F(LinkTest, ALinkHonoursTheLevelAndTheDay)
{
    write_text(root / "C/A.TXT", "aaaa");
    write_text(root / "C/B.TXT", "bb");
    services.withheld = [](const std::string& dos) { return dos == "C:\\B.TXT"; };
    allowance.daily = {1000, 5, (root / "state").string(), caller_state_key("Zoe")};
    write_list("C:\\A.TXT\r\nC:\\B.TXT\r\n");
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=@A:\\TAGLIST.TXT /A"), 0);
    ASSERT_EQ(the_ticket().files.size(), 1u);
    EXPECT_EQ(said.front(), "Download refused: 1 file not offered at your level, left out.");
    EXPECT_EQ(logged, (std::vector<std::string>{"refused 0 C:\\B.TXT not offered at the caller's level",
                                                "linked 4 C:\\A.TXT"}));
    DailyTaken taken;
    std::string error;
    ASSERT_TRUE(daily_taken(allowance.daily, local_day(), taken, error)) << error;
    EXPECT_EQ(taken.bytes, 4u);
    EXPECT_EQ(taken.files, 1u);
}

// Z asks the way before TAGLIST.ZIP is packed, which may take a while, and
// not again for its download; ESC there packs and sends nothing.
TEST_F(LinkTest, ZAsksTheWayBeforePacking)
{
    write_text(root / "C/A.TXT", "aaaa");
    write_list("C:\\A.TXT\r\n");
    struct Case {
        char answer;
        bool packed;
        size_t screens;
    } cases[] = {{'L', true, 1}, {'\0', false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        asked.clear();
        screens.clear();
        answer = c.answer;
        services.show = [this](const std::string& text) {
            if (asked.empty())
                shown.push_back("before the question: " + text);
        };
        run(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT");
        EXPECT_EQ(asked, std::vector<std::string>{std::string(LINK_QUESTION) + "|ZL"});
        EXPECT_EQ(fs::exists(work / "TAGLIST.ZIP"), c.packed);
        run(MENU_DOWNLOAD, "/F=A:\\TAGLIST.ZIP /A");
        EXPECT_EQ(asked.size(), 1u);
        EXPECT_EQ(screens.size(), c.screens);
    }
    for (const std::string& line : shown)
        EXPECT_EQ(line.rfind("before the question: ", 0), std::string::npos) << line;
}
