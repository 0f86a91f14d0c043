// The built-in packer against real folders (real_folders.h); what it writes
// is read back with a real unzip.
#include <sys/mount.h>

#include <cstring>
#include <random>

#include "real_folders.h"

namespace {

class ZipPacker : public RealFolders {};

// A member goes in as far as it was checked though it grows meanwhile, and
// counts as that much; one that shrank is left out, and the caller is
// told.
TEST_F(ZipPacker, MembersGoInAsTheyWereChecked)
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
    pack_and_send("C:\\GROWS.BIN\r\nC:\\SHRINKS.BIN\r\n");
    EXPECT_EQ(unzipped(), (std::map<std::string, std::string>{{"GROWS.BIN", std::string(50000, 'g')}}));
    ASSERT_GE(said.size(), 1u);
    EXPECT_EQ(said[0], "1 listed file changed after the check and was left out of TAGLIST.ZIP.");
    ASSERT_GE(logged.size(), 2u);
    EXPECT_EQ(logged[0], "packed 50000 C:\\GROWS.BIN");
    EXPECT_EQ(logged[1], "failed 1000 C:\\SHRINKS.BIN it shrank after it was checked");
    EXPECT_EQ(allowance.taken, 50000u);
}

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

// A work folder too small for the archive: the caller reads the system's
// reason once, the download that follows is quiet, and each listed file
// has one line in the log, with that reason.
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
    EXPECT_NE(said[0].find("Cannot write TAGLIST.ZIP: "), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("No space left on device"), std::string::npos) << said[0];
    ASSERT_EQ(logged.size(), 1u) << logged.back();
    EXPECT_EQ(logged[0].rfind("failed 200000 C:\\BIG.BIN cannot write TAGLIST.ZIP: ", 0), 0u) << logged[0];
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
    options.classic = true;
    write_text(work / "TAGLIST.TXT", "C:\\A.TXT\r\n");
    EXPECT_EQ(menu_function(services, MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT"), 0);
    EXPECT_EQ(unzipped(), (std::map<std::string, std::string>{{"A.TXT", "a"}}));
    EXPECT_TRUE(shown.empty()) << shown.front();
    EXPECT_TRUE(said.empty()) << said.front();
}

}  // namespace
