// Tests of the viewer's line index: VIEW.PTR byte for byte, the block scan
// across its block and stretch boundaries, the end of the scan after a read
// error, a failed write and at the 32-bit offset limit, and the line fetch.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "host/test_host.h"
#include "screen/window.h"
#include "viewer/view_index.h"

namespace {

using Records = std::vector<std::pair<int32_t, int32_t>>;  // (offset, length)

int32_t le32(const std::string& bytes, size_t at)
{
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k)
        v = v << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(k)]);
    return static_cast<int32_t>(v);
}

Records decode(const std::string& bytes)
{
    EXPECT_EQ(bytes.size() % 8, 0u) << "VIEW.PTR holds whole records";
    Records out;
    for (size_t at = 0; at + 8 <= bytes.size(); at += 8)
        out.emplace_back(le32(bytes, at), le32(bytes, at + 4));
    return out;
}

// The line rule itself: the file is cut at every carriage return, which
// belongs to no line, and there is always a line after the last one.
Records by_rule(const std::string& content)
{
    Records out;
    int32_t start = 0;
    for (size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '\r') {
            out.emplace_back(start, static_cast<int32_t>(i) - start);
            start = static_cast<int32_t>(i) + 1;
        }
    }
    out.emplace_back(start, static_cast<int32_t>(content.size()) - start);
    return out;
}

// size bytes of filler with carriage returns (and line feeds) at the given
// offsets.
std::string filled(size_t size, std::initializer_list<size_t> crs, std::initializer_list<size_t> lfs = {})
{
    std::string s(size, 'x');
    for (size_t at : crs)
        s.at(at) = '\r';
    for (size_t at : lfs)
        s.at(at) = '\n';
    return s;
}

// A file the MemFs cannot give: size bytes of 'x' with carriage returns at
// the given offsets, made up as it is read, and failing with EIO from
// fail_at on. Sizes beyond 2 GiB cost no memory.
struct MadeUpFile {
    int64_t size;
    std::vector<int64_t> crs;
    int64_t fail_at = -1;
    int64_t pos = 0;
};

ssize_t made_up_read(void* cookie, char* buf, size_t want)
{
    auto* f = static_cast<MadeUpFile*>(cookie);
    if (f->fail_at >= 0 && f->pos >= f->fail_at) {
        errno = EIO;
        return -1;
    }
    int64_t end = f->fail_at >= 0 ? std::min(f->size, f->fail_at) : f->size;
    int64_t n = std::min<int64_t>(static_cast<int64_t>(want), end - f->pos);
    if (n <= 0)
        return 0;
    std::memset(buf, 'x', static_cast<size_t>(n));
    for (int64_t at : f->crs)
        if (at >= f->pos && at < f->pos + n)
            buf[at - f->pos] = '\r';
    f->pos += n;
    return static_cast<ssize_t>(n);
}

int made_up_seek(void* cookie, off64_t* offset, int whence)
{
    auto* f = static_cast<MadeUpFile*>(cookie);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : f->size;
    f->pos = base + *offset;
    *offset = f->pos;
    return 0;
}

FILE* open_made_up(MadeUpFile& file)
{
    cookie_io_functions_t io{};
    io.read = made_up_read;
    io.seek = made_up_seek;
    return fopencookie(&file, "rb", io);
}

class ViewIndexTest : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        set_window(1, 1, 80, 25);
    }

    // Builds VIEW.PTR for a file of this content; its bytes.
    std::string build(const std::string& content)
    {
        host.fs.add_file("C:\\F.TXT", content);
        FILE* f = dos_open("C:\\F.TXT", "rb");
        EXPECT_NE(f, nullptr);
        if (f == nullptr)
            return {};
        EXPECT_EQ(build_viewer_index(f), 0);
        EXPECT_EQ(std::ftell(f), static_cast<long>(content.size())) << "left at its end";
        std::fclose(f);
        return host.fs.content("A:\\VIEW.PTR");
    }

    Records build_made_up(MadeUpFile& file)
    {
        FILE* f = open_made_up(file);
        EXPECT_NE(f, nullptr);
        EXPECT_EQ(build_viewer_index(f), 0);
        std::fclose(f);
        return decode(host.fs.content("A:\\VIEW.PTR"));
    }
};

TEST_F(ViewIndexTest, WorkedExampleByteForByte)
{
    EXPECT_EQ(build("AB\r\nCD\r\n"), std::string("\0\0\0\0\2\0\0\0"
                                                 "\3\0\0\0\3\0\0\0"
                                                 "\7\0\0\0\1\0\0\0",
                                                 24));
}

TEST_F(ViewIndexTest, RecordsFollowTheLineRule)
{
    struct Case {
        const char* name;
        std::string content;
        Records records;
    } cases[] = {
        {"bare CR at the end", "AB\r", {{0, 2}, {3, 0}}},
        {"empty file", "", {{0, 0}}},
        {"line feeds only", "one\ntwo\nthree\n", {{0, 14}}},
        {"CR LF at the end", "AB\r\n", {{0, 2}, {3, 1}}},
        {"two CRs in a row", "A\r\rB", {{0, 1}, {2, 0}, {3, 1}}},
        {"only CRs", "\r\r", {{0, 0}, {1, 0}, {2, 0}}},
        {"DOS end-of-file mark",
         "A\x1A"
         "B\rC\x1A",
         {{0, 3}, {4, 2}}},
        {"NUL bytes are bytes", std::string("A\0B\r\0", 5), {{0, 3}, {4, 1}}},
        {"high bytes", "\xFF\xE9\r\x80", {{0, 2}, {3, 1}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(build(c.content)), c.records) << c.name;
}

// The build reads blocks of VIEWER_SCAN_BLOCK bytes and looks at 64-byte
// stretches of each; a line that ends on, just before or just after either
// edge must not move. Records go to VIEW.PTR INDEX_RECORDS_PER_WRITE at a
// time, the first four of each stretch written ahead.
TEST_F(ViewIndexTest, BlockAndStretchEdgesDoNotMoveALine)
{
    constexpr size_t B = VIEWER_SCAN_BLOCK;
    constexpr size_t R = INDEX_RECORDS_PER_WRITE;
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"CRs at 63, 64, 65", filled(200, {63, 64, 65})},
        {"CR ends the first stretch", filled(64, {63})},
        {"a whole stretch of CRs", std::string(64, 'x') + std::string(64, '\r') + "tail"},
        {"stretches of 1 to 6 CRs", filled(64 * 6, {0,   64,  65,  128, 129, 130, 192, 193, 194, 195, 256,
                                                    257, 258, 259, 260, 320, 321, 322, 323, 324, 383})},
        {"CRs in the tail after the last stretch", filled(130, {127, 128, 129})},
        {"CR at the block's last byte, LF after the edge", filled(B + 100, {B - 1}, {B})},
        {"CRs either side of the block edge", filled(B + 3, {B - 2, B})},
        {"file ends with a CR on the block edge", filled(B, {B - 1})},
        {"CR and LF either side of the second block edge",
         filled(2 * B + 7, {0, B - 1, B, 2 * B - 1}, {2 * B})},
        {"the record buffer fills at the last CR", std::string(R - 1, '\r')},
        {"the record buffer fills within a stretch", std::string(R - 2, '\r') + "x" + std::string(70, '\r')},
        {"the record buffer flushes twice", std::string(2 * R + 500, '\r')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(build(c.content)), by_rule(c.content)) << c.name;
}

TEST_F(ViewIndexTest, ASecondViewingTruncatesTheIndex)
{
    EXPECT_EQ(build("A\rB\rC").size(), 24u);
    EXPECT_EQ(decode(build("D")), (Records{{0, 1}}));
}

TEST_F(ViewIndexTest, TheBuildShowsItsMessageAndPutsTheStatusRowsBack)
{
    set_color(0, 7);
    goto_xy(1, 23);
    put_string("row 23 before");
    goto_xy(5, 10);
    WindowState before = current_window;
    std::string row23 = host.oracle.row_text(23);
    std::string row24 = host.oracle.row_text(24);
    host.clear_log();

    build("text\r\n");
    EXPECT_NE(host.terminal_log().find("\"Building viewer index file. . .  "), std::string::npos)
        << host.terminal_log();
    EXPECT_EQ(host.oracle.row_text(23), row23);
    EXPECT_EQ(host.oracle.row_text(24), row24);
    EXPECT_EQ(host.screen_diff(), "");
    EXPECT_EQ(std::memcmp(&current_window, &before, sizeof before), 0);
}

TEST_F(ViewIndexTest, AnIndexThatCannotBeCreatedIsReportedAfterItsPromptsKey)
{
    host.fs.add_file("A:\\VIEW.PTR", "kept");
    host.fs.add_file("C:\\F.TXT", "A\rB");
    host.fail_open("VIEW.PTR", "wb");
    host.type("x");
    FILE* f = dos_open("C:\\F.TXT", "rb");
    EXPECT_EQ(build_viewer_index(f), 1);
    std::fclose(f);
    EXPECT_TRUE(host.script_done());
    EXPECT_EQ(host.fs.content("A:\\VIEW.PTR"), "kept");
}

// After a read error the lines found so far stay indexed; the line the
// error cut short is not written, since its length is unknown.
TEST_F(ViewIndexTest, AReadErrorKeepsTheLinesFoundSoFar)
{
    MadeUpFile file{10, {2, 5}, 7};
    EXPECT_EQ(build_made_up(file), (Records{{0, 2}, {3, 2}}));
}

// A write that falls short (a full disk, or the host's bound on VIEW.PTR)
// ends the build: VIEW.PTR holds the records of the first lines and nothing
// after them, and the rest of the file is not read.
TEST_F(ViewIndexTest, AFailedWriteEndsTheIndexWithTheFirstLines)
{
    std::string content;
    for (int k = 0; k < 200000; ++k)
        content += "line\r";
    host.fs.add_file("C:\\F.TXT", content);
    host.fs.write_limit = 8 * 20000 + 3;
    FILE* f = dos_open("C:\\F.TXT", "rb");
    EXPECT_EQ(build_viewer_index(f), 0);
    EXPECT_LT(std::ftell(f), static_cast<long>(content.size())) << "the build went on reading";
    std::fclose(f);
    std::string bytes = host.fs.content("A:\\VIEW.PTR");
    Records all = by_rule(content);
    EXPECT_EQ(decode(bytes.substr(0, 8 * 20000)), Records(all.begin(), all.begin() + 20000));
    EXPECT_EQ(bytes.size(), 8u * 20000 + 3);
}

// Offsets are signed 32-bit: the index covers the first 2^31 - 1 bytes.
// Every line that starts there is indexed, the last one cut at 2^31 - 1,
// so a file of one huge line, or a short line and then more than 2 GiB
// without a carriage return, still has its lines.
TEST_F(ViewIndexTest, LinesStartingBelowTheOffsetLimitAreIndexedTheLastOneCut)
{
    constexpr int64_t LIMIT = INT32_MAX;  // bytes that 32-bit offsets describe
    struct Case {
        const char* name;
        int64_t size;
        std::vector<int64_t> crs;
        Records records;
    } cases[] = {
        {"one line past the limit", LIMIT + 100, {}, {{0, INT32_MAX}}},
        {"a short line, then one past the limit", LIMIT + 100, {4}, {{0, 4}, {5, INT32_MAX - 5}}},
        {"a line starting at the limit",
         LIMIT + 100,
         {5, LIMIT - 1, LIMIT + 10},
         {{0, 5}, {6, INT32_MAX - 7}, {INT32_MAX, 0}}},
        {"a carriage return right at the limit", LIMIT + 100, {5, LIMIT}, {{0, 5}, {6, INT32_MAX - 6}}},
        {"file of exactly the limit", LIMIT, {5}, {{0, 5}, {6, INT32_MAX - 6}}},
    };
    for (const Case& c : cases) {
        MadeUpFile file{c.size, c.crs};
        EXPECT_EQ(build_made_up(file), c.records) << c.name;
    }
}

class LineFetchTest : public ViewIndexTest {
protected:
    // Builds the index for content and opens both files as the pager does.
    void open(const std::string& content)
    {
        build(content);
        attach_viewer_streams(dos_open("VIEW.PTR", "rb"), dos_open("C:\\F.TXT", "rb"));
        ASSERT_NE(viewer_index_file, nullptr);
        ASSERT_NE(viewed_file, nullptr);
    }
    void TearDown() override
    {
        if (viewer_index_file != nullptr)
            std::fclose(viewer_index_file);
        if (viewed_file != nullptr)
            std::fclose(viewed_file);
        ViewIndexTest::TearDown();
    }
};

TEST_F(LineFetchTest, FetchCutsAtTheMaximumAndReadsMissingLinesAsEmpty)
{
    std::string long_line(300, 'q');
    long_line[130] = 'E';  // the last byte a fetch of 132 takes of line 1
    long_line[131] = 'F';
    open("first\r\n" + long_line + "\r\n" + std::string("nul\0hidden", 10));
    struct Case {
        ListIndex line;
        int16_t maximum;
        std::string bytes;  // up to the NUL the fetch stores
    } cases[] = {
        {0, 132, "first"},
        {0, 3, "fir"},
        {1, 132, "\n" + long_line.substr(0, 131)},
        {1, 250, "\n" + long_line.substr(0, 249)},
        {2, 132, std::string("\nnul\0hidden", 11)},
        {3, 132, ""},
        {70000, 132, ""},
    };
    for (const auto& c : cases) {
        char buffer[300];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(read_viewer_line(buffer, c.line, c.maximum), static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(std::string(buffer, c.bytes.size()), c.bytes) << c.line << "/" << c.maximum;
        EXPECT_EQ(buffer[c.bytes.size()], '\0') << c.line << "/" << c.maximum;
        EXPECT_EQ(buffer[c.bytes.size() + 1], '#') << "written past the NUL";
    }
}

TEST_F(LineFetchTest, SizeAndLineCountLeaveTheStreamAtItsStart)
{
    open("a\rb\rc\r");
    std::fseek(viewer_index_file, 5, SEEK_SET);
    EXPECT_EQ(file_size(viewer_index_file), 32);
    EXPECT_EQ(std::ftell(viewer_index_file), 0);
    EXPECT_EQ(viewer_line_count(viewer_index_file), 4);
    EXPECT_EQ(std::ftell(viewer_index_file), 0);
}

// The vector scan and the portable one agree on every block: random bytes
// with carriage returns few, many and everywhere, at every offset of a
// buffer (the loads are unaligned).
TEST(CarriageReturnScan, VectorAndPortableScansAgree)
{
    std::mt19937 random(16);
    uint8_t buffer[64 + 15];
    for (int round = 0; round < 3000; ++round) {
        int one_in = 1 << (round % 7);  // 1: every byte a carriage return
        for (uint8_t& b : buffer)
            b = random() % one_in == 0 ? '\r' : static_cast<uint8_t>(random());
        const uint8_t* block = buffer + round % 16;
        uint64_t expected = 0;
        for (int k = 0; k < 64; ++k)
            expected |= static_cast<uint64_t>(block[k] == '\r') << k;
        ASSERT_EQ(carriage_returns_portable(block), expected) << round;
        ASSERT_EQ(carriage_returns(block), expected) << round;
    }
}

}  // namespace
