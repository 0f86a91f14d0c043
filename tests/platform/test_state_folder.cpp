// The state folder: key names that stay inside it, updates that last, and
// two processes that update one key at once.
#include "platform/state_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "file_helpers.h"

namespace fs = std::filesystem;

namespace {

class StateFolderTest : public ::testing::Test {
protected:
    fs::path root;
    std::string dir;

    void SetUp() override
    {
        char name[] = "/tmp/varok-state-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
        dir = (root / "state").string();
    }
    void TearDown() override { fs::remove_all(root); }

    std::set<std::string> files() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.insert(entry.path().filename().string());
        return names;
    }
};

// Adds one to the key's "count" value.
bool count_once(const std::string& dir, const std::string& key, std::string& error)
{
    return state_update(
        dir, key,
        [](const std::string& old) {
            std::string count = state_value(old, "count");
            return state_with_value(old, "count", std::to_string((count.empty() ? 0 : std::stoi(count)) + 1));
        },
        error);
}

}  // namespace

TEST(StateFileName, EveryKeyHasItsOwnNameWithoutPathOrDot)
{
    const struct {
        std::string key;
        std::string name;
    } cases[] = {
        {"sysop", "sysop"},
        {"John Doe", "John_20Doe"},
        {"john doe", "john_20doe"},
        {"a_20b", "a_5f20b"},  // not the same file as "a b"
        {"../etc/passwd", "_2e_2e_2fetc_2fpasswd"},
        {".lock", "_2elock"},
        {"J\xc3\xb6rg", "J_c3_b6rg"},
        {std::string("a\0b", 3), "a_00b"},
        {std::string(80, 'x'), std::string(80, 'x')},
        {std::string(81, 'x'), ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(state_file_name(c.key), c.name) << c.key;
}

TEST_F(StateFolderTest, AnUpdateMakesTheFolderAndLastsForTheNextRead)
{
    std::string content = "?";
    std::string error;
    ASSERT_TRUE(state_read(dir, "John Doe", content, error)) << error;
    EXPECT_EQ(content, "");

    ASSERT_TRUE(count_once(dir, "John Doe", error)) << error;
    ASSERT_TRUE(count_once(dir, "John Doe", error)) << error;
    ASSERT_TRUE(count_once(dir, "../John Doe", error)) << error;
    ASSERT_TRUE(state_read(dir, "John Doe", content, error)) << error;
    EXPECT_EQ(content, "count 2\n");
    ASSERT_TRUE(state_read(dir, "../John Doe", content, error)) << error;
    EXPECT_EQ(content, "count 1\n");
    EXPECT_EQ(files(), (std::set<std::string>{"John_20Doe.state", "John_20Doe.lock",
                                              "_2e_2e_2fJohn_20Doe.state", "_2e_2e_2fJohn_20Doe.lock"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

// Nodes may run as different users of one group: the group may read and
// write what one of them made, whatever his umask.
TEST_F(StateFolderTest, TheGroupMayWriteWhatAnyNodeMade)
{
    mode_t old_mask = umask(022);
    std::string error;
    EXPECT_TRUE(count_once(dir, "caller", error)) << error;
    umask(old_mask);
    for (const char* name : {"caller.state", "caller.lock"}) {
        auto perms = fs::status(fs::path(dir) / name).permissions();
        EXPECT_EQ(perms & (fs::perms::group_read | fs::perms::group_write),
                  fs::perms::group_read | fs::perms::group_write)
            << name;
    }
}

TEST_F(StateFolderTest, TwoProcessesUpdatingOneKeyAtOnceBothCount)
{
    constexpr int EACH = 50;
    pid_t children[2];
    for (pid_t& child : children) {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string error;
            for (int i = 0; i < EACH; ++i) {
                if (!count_once(dir, "node caller", error))
                    _exit(1);
            }
            _exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string content;
    std::string error;
    ASSERT_TRUE(state_read(dir, "node caller", content, error)) << error;
    EXPECT_EQ(content, "count " + std::to_string(2 * EACH) + "\n");
}

TEST_F(StateFolderTest, AFailedUpdateKeepsTheOldContentAndSaysWhy)
{
    std::string error;
    ASSERT_TRUE(count_once(dir, "caller", error)) << error;
    EXPECT_FALSE(state_update(
        dir, "caller", [](const std::string&) { return std::string(STATE_CONTENT_MAX + 1, 'x'); }, error));
    EXPECT_NE(error.find("cannot write caller.state"), std::string::npos) << error;
    std::string content;
    ASSERT_TRUE(state_read(dir, "caller", content, error)) << error;
    EXPECT_EQ(content, "count 1\n");

    EXPECT_FALSE(state_update(
        dir, std::string(81, 'x'), [](const std::string& old) { return old; }, error));
    EXPECT_EQ(error, "expected a key of 1 to 80 bytes, not one of 81");

    std::string deep = (root / "missing" / "state").string();
    EXPECT_FALSE(count_once(deep, "caller", error));
    EXPECT_EQ(error,
              "--state " + deep + ": its parent folder " + (root / "missing").string() + " does not exist");

    write_text(root / "file", "");
    EXPECT_FALSE(count_once((root / "file").string(), "caller", error));
    EXPECT_EQ(error, "--state " + (root / "file").string() + ": expected a folder");
}

TEST(StateValues, OneLinePerNameSetAddedAndDropped)
{
    const std::string content = "since 100\ncount 3\n";
    EXPECT_EQ(state_value(content, "count"), "3");
    EXPECT_EQ(state_value(content, "coun"), "");
    EXPECT_EQ(state_value(content, "bytes"), "");
    const struct {
        std::string name;
        std::string value;
        std::string result;
    } cases[] = {
        {"count", "4", "since 100\ncount 4\n"},
        {"bytes", "9", "since 100\ncount 3\nbytes 9\n"},
        {"since", "", "count 3\n"},
        {"bytes", "", content},
    };
    for (const auto& c : cases)
        EXPECT_EQ(state_with_value(content, c.name, c.value), c.result) << c.name << " " << c.value;
}
