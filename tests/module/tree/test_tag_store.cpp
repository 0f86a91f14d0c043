// The tag store's slot addressing: slot 300 x directory + file in 32 bits,
// one bit of the 18,751-byte block per slot, and a marker that is only ever
// '*' or ' '.
#include <gtest/gtest.h>

#include <string>

#include "host/test_host.h"
#include "tree/tags.h"

namespace {

class TagStoreTest : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        ASSERT_EQ(allocate_tags(), 0);
        clear_all_tags();
    }
    void TearDown() override
    {
        release_tags();
        HostTest::TearDown();
    }

    // Bytes of the block that are not zero, as "byte=mask" pairs.
    static std::string set_bytes()
    {
        std::string s;
        for (int32_t i = 0; i < tag_store.byte_count; ++i)
            if (tag_store.bits[i] != 0)
                s += std::to_string(i) + "=" + std::to_string(tag_store.bits[i]) + " ";
        return s;
    }
};

TEST_F(TagStoreTest, OneBlockOf18751Bytes)
{
    EXPECT_EQ(tag_store.byte_count, 18751);
    EXPECT_EQ(render(host.calls({HostFn::allocate})), "alloc(18751)");
    EXPECT_EQ(set_bytes(), "");
}

TEST_F(TagStoreTest, EachSlotIsOneBitAtItsByteAndMask)
{
    struct Case {
        int16_t directory, file;
        int byte;
        int mask;
    } cases[] = {
        {0, 0, 0, 0x01},         {0, 7, 0, 0x80}, {0, 8, 1, 0x01}, {1, 0, 37, 0x10},  // slot 300
        {499, 299, 18749, 0x80},  // slot 149,999; byte 18,750 is never used
    };
    for (const auto& c : cases) {
        std::string at = std::to_string(c.directory) + "," + std::to_string(c.file);
        set_tag(c.directory, c.file);
        EXPECT_EQ(set_bytes(), std::to_string(c.byte) + "=" + std::to_string(c.mask) + " ") << at;
        EXPECT_EQ(tag_mark(c.directory, c.file), '*') << at;
        clear_tag(c.directory, c.file);
        EXPECT_EQ(set_bytes(), "") << at;
        EXPECT_EQ(tag_mark(c.directory, c.file), ' ') << at;
    }

    // Neighbouring slots share a byte without touching each other.
    set_tag(0, 7);
    set_tag(0, 6);
    set_tag(0, 8);
    clear_tag(0, 7);
    EXPECT_EQ(set_bytes(), "0=64 1=1 ");
}

TEST_F(TagStoreTest, MarkIsAStarOrASpaceWhateverTheByteHolds)
{
    struct Case {
        uint8_t byte;
        const char* marks;  // slots (0,0) to (0,7)
    } cases[] = {
        {0x00, "        "}, {0x01, "*       "}, {0x80, "       *"}, {0x5A, " * ** * "}, {0xFF, "********"},
    };
    for (const auto& c : cases) {
        tag_store.bits[0] = c.byte;
        std::string marks;
        for (int16_t f = 0; f < 8; ++f)
            marks += static_cast<char>(tag_mark(0, f));
        EXPECT_EQ(marks, c.marks) << int{c.byte};
    }
}

}  // namespace
