// Copies of files as they were checked, whatever happens to them after.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "file_helpers.h"
#include "platform/downloads/fixed_view.h"

namespace fs = std::filesystem;

namespace {

class FixedViewTest : public ::testing::Test {
protected:
    fs::path root;

    void SetUp() override
    {
        char name[] = "/tmp/varok-view-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
        fs::create_directories(root / "work");
    }
    void TearDown() override { fs::remove_all(root); }

    // What the view holds, read as a sender does: through /proc/self/fd.
    std::string read_view(const FixedView& v)
    {
        return read_text("/proc/self/fd/" + std::to_string(v.fd.get()));
    }
};

// The copy holds the checked bytes though the file grows past them, keeps
// the mode and date the receiver is told, and leaves no name behind.
TEST_F(FixedViewTest, HoldsTheCheckedBytesOfAGrowingFile)
{
    std::string start(100000, 'a');
    for (size_t i = 0; i < start.size(); ++i)
        start[i] = char('a' + i % 26);
    write_text(root / "f.bin", start);
    fs::permissions(root / "f.bin", fs::perms(0754));
    timespec times[2] = {{1000000000, 0}, {1234567890, 500}};
    UniqueFd file(open((root / "f.bin").c_str(), O_RDONLY | O_CLOEXEC));
    write_text(root / "f.bin", start + std::string(1 << 20, 'z'));  // rewritten longer, same inode
    ASSERT_EQ(futimens(file.get(), times), 0);

    FixedView v = make_fixed_view(file.get(), start.size(), (root / "work").string());
    ASSERT_EQ(v.status, ViewStatus::made) << v.error;
    EXPECT_EQ(v.got, start.size());
    EXPECT_TRUE(read_view(v) == start);
    struct stat st;
    ASSERT_EQ(fstat(v.fd.get(), &st), 0);
    EXPECT_EQ(st.st_size, off_t(start.size()));
    EXPECT_EQ(st.st_mode & 0777, 0754u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
    EXPECT_TRUE(fs::is_empty(root / "work"));

    // An empty file is copied as empty.
    FixedView empty = make_fixed_view(file.get(), 0, (root / "work").string());
    ASSERT_EQ(empty.status, ViewStatus::made);
    EXPECT_EQ(read_view(empty), "");
}

// A file that holds fewer bytes by now than were checked is not copied;
// a stop between blocks ends the copy; a work folder that is not there
// fails with its errno.
TEST_F(FixedViewTest, ShrunkStoppedOrNowhereToCopy)
{
    std::string big(20 << 20, 'b');
    write_text(root / "f.bin", big);
    UniqueFd file(open((root / "f.bin").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(truncate((root / "f.bin").c_str(), 5000), 0);
    FixedView shrunk = make_fixed_view(file.get(), big.size(), (root / "work").string());
    EXPECT_EQ(shrunk.status, ViewStatus::shrank);
    EXPECT_EQ(shrunk.got, 5000u);
    EXPECT_FALSE(shrunk.fd.valid());

    write_text(root / "f.bin", big);
    int calls = 0;
    FixedView stopped = make_fixed_view(file.get(), big.size(), (root / "work").string(), [&](uint64_t done) {
        ++calls;
        EXPECT_GT(done, 0u);
        EXPECT_LT(done, big.size());
        return false;
    });
    EXPECT_EQ(stopped.status, ViewStatus::cancelled);
    EXPECT_EQ(calls, 1);

    FixedView nowhere = make_fixed_view(file.get(), 10, (root / "missing").string());
    EXPECT_EQ(nowhere.status, ViewStatus::failed);
    EXPECT_EQ(nowhere.error, ENOENT);
}

// A sparse file's holes stay holes in the copy, which reads the same byte
// for byte: a hole in front, data, and a hole to the checked end.
TEST_F(FixedViewTest, ASparseFileIsCopiedWithItsHoles)
{
    const off_t hole = 8 << 20;
    {
        UniqueFd out(open((root / "sparse.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_EQ(pwrite(out.get(), "mid", 3, hole), 3);
        ASSERT_EQ(ftruncate(out.get(), 2 * hole), 0);
    }
    UniqueFd file(open((root / "sparse.bin").c_str(), O_RDONLY | O_CLOEXEC));
    FixedView v = make_fixed_view(file.get(), uint64_t(2 * hole), (root / "work").string());
    ASSERT_EQ(v.status, ViewStatus::made) << v.error;
    EXPECT_TRUE(read_view(v) == read_text(root / "sparse.bin"));
    struct stat source, copy;
    ASSERT_EQ(fstat(file.get(), &source), 0);
    ASSERT_EQ(fstat(v.fd.get(), &copy), 0);
    EXPECT_EQ(copy.st_size, 2 * hole);
    // Where the file system keeps holes at all, the copy takes no more room
    // than the file.
    if (source.st_blocks * 512 < hole) {
        EXPECT_LT(copy.st_blocks * 512, hole);
    }
}

}  // namespace
