// Sending with a download command against real folders (real_folders.h):
// the command here copies what it is handed, so a test sees exactly what a
// sender would read.
#include <sys/mount.h>

#include <cstring>

#include "real_folders.h"

namespace {

class SendCommand : public RealFolders {
protected:
    void SetUp() override
    {
        RealFolders::SetUp();
        fs::path script = root / "bin/take";
        write_text(script, "#!/bin/sh\nfor f in \"$@\"; do cat \"$f\" > '" + (root / "received").string() +
                               "'/\"$(basename \"$f\")\"; done\n");
        fs::permissions(script, fs::perms::owner_all);
        options.download_command = script.string();
    }

    int16_t download(const std::string& list)
    {
        write_text(work / "TAGLIST.TXT", list);
        return menu_function(services, MENU_DOWNLOAD, "/F=@A:\\TAGLIST.TXT /A");
    }
};

// A file that grows after the check is read only as far as it was checked,
// and counts as that much; one that shrank is left out, and the caller
// told; the copies go when the command has ended.
TEST_F(SendCommand, FilesGoAsTheyWereChecked)
{
    write_text(root / "C/GROWS.BIN", std::string(50000, 'g'));
    write_text(root / "C/SHRINKS.BIN", std::string(1000, 's'));
    on_open = [&](const std::string& dos, int before) {
        if (before == 1 && dos == "C:\\GROWS.BIN")  // after the check
            write_text(root / "C/GROWS.BIN", std::string(3 << 20, 'g'));
        if (before == 1 && dos == "C:\\SHRINKS.BIN")
            write_text(root / "C/SHRINKS.BIN", "s");
    };
    allowance.limit = 100 << 10;
    EXPECT_EQ(download("C:\\GROWS.BIN\r\nC:\\SHRINKS.BIN\r\n"), 0);
    EXPECT_EQ(read_text(root / "received/GROWS.BIN"), std::string(50000, 'g'));
    EXPECT_FALSE(fs::exists(root / "received/SHRINKS.BIN"));
    EXPECT_EQ(said, std::vector<std::string>{"1 file changed after the check and will not be sent."});
    EXPECT_EQ(logged,
              (std::vector<std::string>{
                  "sent 50000 C:\\GROWS.BIN",
                  "failed 1000 C:\\SHRINKS.BIN it shrank from 1000 to 1 bytes after it was checked"}));
    EXPECT_EQ(allowance.taken, 50000u);
    for (const auto& e : fs::directory_iterator(work))
        EXPECT_EQ(e.path().filename(), "TAGLIST.TXT") << "left behind";
}

// A work folder with no room for the copies: nothing is sent, the caller
// reads the system's reason, and the log gives it for each file.
TEST_F(SendCommand, AFullWorkFolderSaysSo)
{
    if (mount("tmpfs", work.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(errno) << ")";
    struct Unmount {
        const fs::path& at;
        ~Unmount() { umount(at.c_str()); }
    } unmount{work};
    write_text(root / "C/SMALL.TXT", "small");
    write_text(root / "C/BIG.BIN", std::string(200000, 'b'));
    write_text(work / "TAGLIST.TXT", "C:\\SMALL.TXT\r\nC:\\BIG.BIN\r\n");
    EXPECT_EQ(menu_function(services, MENU_DOWNLOAD, "/F=@A:\\TAGLIST.TXT /A"), 1);
    EXPECT_TRUE(fs::is_empty(root / "received"));
    EXPECT_EQ(said,
              std::vector<std::string>{
                  "Download failed: cannot copy BIG.BIN into the work folder (No space left on device)."});
    std::string why = " cannot copy BIG.BIN into the work folder: No space left on device";
    EXPECT_EQ(logged,
              (std::vector<std::string>{"failed 5 C:\\SMALL.TXT" + why, "failed 200000 C:\\BIG.BIN" + why}));
}

}  // namespace
