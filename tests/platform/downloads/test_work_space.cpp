// The reserve a download's copies leave on the work folder's file system.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/downloads/work_space.h"

TEST(WorkSpace, TheDefaultReserveIsATenthOrOneGiBWhicheverIsLess)
{
    constexpr uint64_t MiB = uint64_t(1) << 20;
    struct Case {
        uint64_t fs_bytes;
        uint64_t reserve;
    } cases[] = {
        {64 * MiB, 64 * MiB / 10},
        {10240 * MiB, 1024 * MiB},
        {4096 * MiB, 4096 * MiB / 10},
        {0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(default_work_reserve(c.fs_bytes), c.reserve) << c.fs_bytes;
}

// Against the file system the test runs on: nothing of it is too little,
// and more than it holds is too much.
TEST(WorkSpace, ShortOfSpaceSaysWhatWasNeeded)
{
    EXPECT_FALSE(work_space_short(".", 0, 0));
    auto short_of = work_space_short(".", 0, uint64_t(1) << 60);
    ASSERT_TRUE(short_of);
    EXPECT_EQ(short_of->rfind("the server is short of space (", 0), 0u) << *short_of;
    EXPECT_FALSE(work_space_short("/nonexistent/folder", -1, uint64_t(1) << 60));
}
