// Where a caller's list of new files counts from: DOOR.SYS's last call, or
// the state folder's pointer, noted at the end of a call and read at the
// next, by many nodes at once.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/door/new_files_since.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t NS = 1000000000;

class NewFilesSinceTest : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/varok-since-XXXXXX";
        top_ = mkdtemp(pattern);
        options_.state_dir = (top_ / "state").string();
        fs::create_directories(options_.state_dir);
        options_.new_files_days = 30;
    }
    void TearDown() override { fs::remove_all(top_); }
    DropFile caller(const std::string& alias, int64_t last_call = -1)
    {
        DropFile d;
        d.alias = alias;
        d.last_call = last_call;
        return d;
    }

    fs::path top_;
    Options options_;
};

// Without a state folder no call is noted, and the folder is not made.
TEST_F(NewFilesSinceTest, NoStateFolderNotesNoCall)
{
    fs::remove_all(options_.state_dir);
    std::string error;
    EXPECT_FALSE(note_last_call(options_, nullptr, 1800000000, error));
    EXPECT_FALSE(fs::exists(options_.state_dir));
    EXPECT_EQ(new_files_since(options_, nullptr, 1800000000).since_ns, (1800000000 - 30 * 86400) * NS);
}

TEST_F(NewFilesSinceTest, DoorSysTellsTheLastCall)
{
    DropFile d = caller("jd", 1700000000);
    EXPECT_EQ(new_files_since(options_, &d, 1800000000).since_ns, 1700000000 * NS);
}

// A first call counts the last 30 days; the call noted at its end is where
// the next counts from, each caller's own, and the caller without a drop
// file has one pointer too.
TEST_F(NewFilesSinceTest, ThePointerCountsFromTheCallBefore)
{
    DropFile jd = caller("jd");
    DropFile ann = caller("ann");
    const time_t first = 1800000000;
    EXPECT_EQ(new_files_since(options_, &jd, first).since_ns, (first - 30 * 86400) * NS);
    std::string error;
    ASSERT_TRUE(note_last_call(options_, &jd, first, error)) << error;
    ASSERT_TRUE(note_last_call(options_, nullptr, first + 5, error)) << error;
    EXPECT_EQ(new_files_since(options_, &jd, first + 100).since_ns, first * NS);
    EXPECT_EQ(new_files_since(options_, &ann, first + 100).since_ns, (first + 100 - 30 * 86400) * NS);
    EXPECT_EQ(new_files_since(options_, nullptr, first + 100).since_ns, (first + 5) * NS);
    options_.new_files_days = 7;
    EXPECT_EQ(new_files_since(options_, &ann, first).since_ns, (first - 7 * 86400) * NS);
}

// Two nodes that note the same caller's call at once leave one whole
// pointer, one of theirs, and another caller's pointer untouched.
TEST_F(NewFilesSinceTest, TwoNodesAtOnceLeaveOneWholePointer)
{
    DropFile jd = caller("jd");
    DropFile ann = caller("ann");
    std::string error;
    ASSERT_TRUE(note_last_call(options_, &ann, 1700000000, error)) << error;
    pid_t nodes[2];
    for (int n = 0; n < 2; ++n) {
        nodes[n] = fork();
        ASSERT_GE(nodes[n], 0);
        if (nodes[n] == 0) {
            bool ok = true;
            for (int i = 0; i < 200; ++i)
                ok = note_last_call(options_, &jd, 1800000000 + n, error) && ok;
            _exit(ok ? 0 : 1);
        }
    }
    for (pid_t node : nodes) {
        int status = 0;
        ASSERT_EQ(waitpid(node, &status, 0), node);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    int64_t since = new_files_since(options_, &jd, 1900000000).since_ns;
    EXPECT_TRUE(since == 1800000000 * NS || since == 1800000001 * NS) << since;
    EXPECT_EQ(new_files_since(options_, &ann, 1900000000).since_ns, 1700000000 * NS);
}

}  // namespace
