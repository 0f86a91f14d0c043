// Downloads in local mode: copies into the download folder.
#include "menu_fixture.h"

TEST_F(MenuTest, DownloadFolderDefaultsToDownloadsThenTheStartFolder)
{
    EXPECT_EQ(download_folder(services), downloads.string());
    settings.download_dir = "/somewhere";
    EXPECT_EQ(download_folder(services), "/somewhere");
    settings.download_dir.clear();
    fs::remove(downloads);
    EXPECT_EQ(download_folder(services), root.string());
}

TEST_F(MenuTest, LocalDownloadCopiesWithoutOverwriting)
{
    write_text(root / "C/DOCS/README.TXT", "new readme");
    write_text(root / "C/long file name.txt", "long");
    aliases["C:\\LONGFI~1.TXT"] = root / "C/long file name.txt";
    write_text(downloads / "README.TXT", "old readme");
    write_list(
        "\r\nC:\\DOCS\\README.TXT\r\nC:\\GONE.TXT\r\n\r\nC:\\LONGFI~1.TXT\r\nC:\\DOCS\\README.TXT\r\n");

    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=@A:\\TAGLIST.TXT /A"), 0);
    EXPECT_EQ(said, (std::vector<std::string>{"1 listed file could not be found and is left out.",
                                              "Copied 2 files to " + downloads.string() + "."}));
    EXPECT_EQ(read_text(downloads / "README.TXT"), "old readme");
    EXPECT_EQ(read_text(downloads / "README (1).TXT"), "new readme");
    EXPECT_EQ(read_text(downloads / "long file name.txt"), "long");

    said.clear();
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\DOCS\\README.TXT /A"), 0);
    EXPECT_EQ(read_text(downloads / "README (2).TXT"), "new readme");
    EXPECT_EQ(said, std::vector<std::string>{"Copied 1 file to " + downloads.string() + "."});
    EXPECT_EQ(hand_overs, 0);
}

TEST_F(MenuTest, UnwritableDownloadFolderIsToldNotFatal)
{
    write_text(root / "C/A.TXT", "a");
    write_text(root / "plain-file", "");
    struct Case {
        std::string dir;
        std::string message;
    } cases[] = {
        {(root / "missing").string(),
         "Cannot copy: the download folder " + (root / "missing").string() + " is not a folder."},
        {(root / "plain-file").string(),
         "Cannot copy: the download folder " + (root / "plain-file").string() + " is not a folder."},
        {"/proc", "Cannot write to the download folder /proc: "},
        {"/tmp/\x1b[31m\xff", "Cannot copy: the download folder /tmp/?[31m? is not a folder."},
    };
    for (const Case& c : cases) {
        said.clear();
        settings.download_dir = c.dir;
        EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\A.TXT /A"), 1) << c.dir;
        ASSERT_EQ(said.size(), 1u) << c.dir;
        EXPECT_EQ(said[0].substr(0, c.message.size()), c.message);
    }
}

// A copy holds what was checked: a file grown after the check is copied as
// far as it was, and one that shrank is not copied, with its reason.
TEST_F(LoggedMenuTest, LocalCopiesAreAsChecked)
{
    write_text(root / "C/GROWS.BIN", std::string(5000, 'g'));
    write_text(root / "C/SHRINKS.BIN", std::string(1000, 's'));
    auto plain = services.open_file;
    std::map<std::string, int> opens;
    services.open_file = [&](const std::string& dos) {
        if (opens[dos]++ == 1)  // after the check
            write_text(root / "C" / dos.substr(3), dos == "C:\\GROWS.BIN" ? std::string(1 << 20, 'g') : "s");
        return plain(dos);
    };
    write_list("C:\\GROWS.BIN\r\nC:\\SHRINKS.BIN\r\n");
    EXPECT_EQ(run(MENU_DOWNLOAD, "/F=@A:\\TAGLIST.TXT /A"), 1);
    EXPECT_EQ(read_text(downloads / "GROWS.BIN"), std::string(5000, 'g'));
    EXPECT_FALSE(fs::exists(downloads / "SHRINKS.BIN"));
    EXPECT_EQ(logged,
              (std::vector<std::string>{"sent 5000 C:\\GROWS.BIN",
                                        "failed 1000 C:\\SHRINKS.BIN it shrank after it was checked"}));
}
