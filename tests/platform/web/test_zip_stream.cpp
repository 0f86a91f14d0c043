// The ZIP made while it is sent: real unzip reads it whole, its size is
// known first, and a member that changed cuts it short.
#include "platform/web/zip_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "file_helpers.h"

namespace fs = std::filesystem;

namespace {

class ZipStreamTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        char name[] = "/tmp/varok-zip-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }

    // The whole stream, read in small uneven steps as a server's buffer does.
    static std::string drain(ZipStream& z, bool& failed)
    {
        std::string out;
        char buf[777];
        failed = false;
        while (true) {
            ssize_t n = z.read(buf, sizeof buf);
            if (n < 0) {
                failed = true;
                return out;
            }
            if (n == 0)
                return out;
            out.append(buf, static_cast<size_t>(n));
        }
    }
};

TEST_F(ZipStreamTest, UnzipReadsEveryMemberByteForByte)
{
    std::string big(200000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 7919) >> 3);
    std::vector<std::pair<std::string, std::string>> files = {
        {"docs/big.bin", big}, {"empty.txt", ""}, {"caf\xc3\xa9 menu.txt", "menu\n"}};
    std::vector<ZipMember> members;
    for (size_t i = 0; i < files.size(); ++i) {
        write_text(dir / ("f" + std::to_string(i)), files[i].second);
        members.push_back({files[i].first, files[i].second.size(), {1700000000, 0}});
    }
    ASSERT_TRUE(zip_fits(members));
    ZipStream z(members, [&](size_t i) {
        return UniqueFd(open((dir / ("f" + std::to_string(i))).c_str(), O_RDONLY | O_CLOEXEC));
    });
    bool failed = false;
    std::string archive = drain(z, failed);
    ASSERT_FALSE(failed);
    EXPECT_EQ(archive.size(), z.size());
    write_text(dir / "all.zip", archive);
    std::string zip = (dir / "all.zip").string();
    ASSERT_EQ(std::system(("unzip -tq " + zip + " >/dev/null").c_str()), 0);
    for (const auto& [name, content] : files) {
        std::string out = (dir / "out").string();
        ASSERT_EQ(std::system(("unzip -p " + zip + " '" + name + "' > " + out).c_str()), 0) << name;
        EXPECT_TRUE(read_text(out) == content) << name;
    }
}

TEST_F(ZipStreamTest, AMemberThatCannotBeOpenedOrIsShortCutsTheArchive)
{
    write_text(dir / "short", "abc");
    std::vector<ZipMember> members = {{"a", 3, {}}, {"b", 10, {}}, {"c", 3, {}}};
    for (int broken : {1, 2}) {
        ZipStream z(members, [&](size_t i) {
            if (broken == 2 && i == 2)
                return UniqueFd();
            return UniqueFd(open((dir / "short").c_str(), O_RDONLY | O_CLOEXEC));
        });
        bool failed = false;
        std::string archive = drain(z, failed);
        EXPECT_TRUE(failed) << broken;
        EXPECT_LT(archive.size(), z.size()) << broken;
    }
}

TEST(ZipFits, OnlyWhatTheClassicLayoutHolds)
{
    EXPECT_TRUE(zip_fits({{"a", 4000000000u, {}}}));
    EXPECT_FALSE(zip_fits({{"a", 4294967296u, {}}}));
    EXPECT_FALSE(zip_fits({{"a", 3000000000u, {}}, {"b", 2000000000u, {}}}));
    EXPECT_FALSE(zip_fits({{"", 1, {}}}));
    EXPECT_FALSE(zip_fits(std::vector<ZipMember>(65535, ZipMember{"a", 0, {}})));
}

}  // namespace
