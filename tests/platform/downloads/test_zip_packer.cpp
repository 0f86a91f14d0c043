// The built-in packer against real folders: drive C: is a folder, A: the
// work folder; what it writes is read back with a real unzip.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "file_helpers.h"
#include "module/platform.h"
#include "platform/downloads/menu_functions.h"

namespace fs = std::filesystem;

namespace {

class ZipPackerTest : public ::testing::Test {
protected:
    fs::path root;
    fs::path work;
    Options options;
    MenuServices services;
    DownloadAllowance allowance;
    std::vector<std::string> said;
    std::vector<std::string> shown;           // lines that stay only until the next
    std::vector<std::string> logged;          // "result bytes DOS-path reason"
    std::map<std::string, fs::path> aliases;  // DOS path -> real file, for names that are not 8.3
    // Called as a file is opened, with its DOS path and how many times it
    // has been opened before.
    std::function<void(const std::string&, int)> on_open = [](const std::string&, int) {};
    std::map<std::string, int> opens;

    void SetUp() override
    {
        char name[] = "/tmp/varok-zip-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
        work = root / "work";
        fs::create_directories(root / "C");
        fs::create_directories(work);
        options.start_dir = root.string();
        options.download_dir = (root / "received").string();
        fs::create_directories(root / "received");
        services.options = &options;
        services.work_dir = work.string();
        services.real_path = [this](const std::string& dos) { return resolve(dos); };
        services.open_file = [this](const std::string& dos) -> FILE* {
            std::string real = resolve(dos);
            if (real.empty())
                return nullptr;
            on_open(dos, opens[dos]++);
            return std::fopen(real.c_str(), "rb");
        };
        services.relative_path = [this](const std::string& dos) {
            std::string real = resolve(dos);
            return real.empty() || dos[0] == 'A' ? real : fs::relative(real, root / "C").string();
        };
        services.say = [this](const std::string& text) { said.push_back(text); };
        services.show = [this](const std::string& text) { shown.push_back(text); };
        services.log_file = [this](const FileEvent& e) {
            logged.push_back(std::string(file_result_word(e.result)) + " " + std::to_string(e.bytes) + " " +
                             e.dos_path + (e.reason.empty() ? "" : " " + e.reason));
        };
        services.allowance = &allowance;
    }

    void TearDown() override { fs::remove_all(root); }

    std::string resolve(const std::string& dos)
    {
        fs::path real;
        if (auto alias = aliases.find(dos); alias != aliases.end()) {
            real = alias->second;
        } else {
            std::string rest = dos.substr(3);
            std::replace(rest.begin(), rest.end(), '\\', '/');
            real = (dos[0] == 'A' ? work : root / "C") / rest;
        }
        struct stat st;
        return stat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? real.string() : "";
    }

    // Z: the packer, then the archive's download (copied into a folder, as
    // locally).
    void pack_and_send(const std::string& list)
    {
        write_text(work / "TAGLIST.TXT", list);
        menu_function(services, MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT");
        menu_function(services, MENU_DOWNLOAD, ("/F=A:\\TAGLIST.ZIP /A"));
    }

    // The archive extracted by unzip into a fresh folder: name -> bytes;
    // empty when unzip did not extract every member.
    std::map<std::string, std::string> unzipped()
    {
        fs::path out = root / "unzipped";
        fs::remove_all(out);
        fs::create_directories(out);
        std::string command = "unzip -qq -o '" + (work / "TAGLIST.ZIP").string() + "' -d '" + out.string() +
                              "' </dev/null >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            return {};
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(out)) {
            if (e.is_regular_file())
                files[fs::relative(e.path(), out).string()] = read_text(e.path());
        }
        return files;
    }
};

// A member goes in as far as it was checked though it grows meanwhile, and
// counts as that much; one that shrank is left out, and the caller is
// told.
TEST_F(ZipPackerTest, MembersGoInAsTheyWereChecked)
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
TEST_F(ZipPackerTest, NoNameIsBothAFileAndAFolder)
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
TEST_F(ZipPackerTest, AFullWorkFolderIsToldOnce)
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
TEST_F(ZipPackerTest, NothingTaggedIsNothingToSend)
{
    pack_and_send("");
    EXPECT_EQ(said, std::vector<std::string>{"Nothing to send."});
    EXPECT_TRUE(logged.empty());
}

// --classic packs with the browser's "please wait" alone: no progress
// line and no summary.
TEST_F(ZipPackerTest, ClassicPacksWithoutProgressOrSummary)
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
