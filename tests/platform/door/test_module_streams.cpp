// The browser's watched streams: reads that fail once the session is over,
// and a bound on what VIEW.PTR may take, told once to the caller with the
// number of lines the pager can show.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_helpers.h"
#include "platform/door/module_streams.h"

namespace fs = std::filesystem;

namespace {

bool over = false;
bool session_over() { return over; }

std::vector<std::string> told;
void tell(const std::string& text) { told.push_back(text); }

class ModuleStreams : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        char name[] = "/tmp/varok-streams-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        over = false;
        told.clear();
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(ModuleStreams, ReadsFailOnceTheSessionIsOver)
{
    write_text(dir / "F.TXT", std::string(200000, 'x'));
    FILE* f = watch_stream(std::fopen((dir / "F.TXT").c_str(), "rb"), "rb", {session_over});
    ASSERT_NE(f, nullptr);
    char block[65536];
    EXPECT_EQ(std::fread(block, 1, sizeof block, f), sizeof block);
    EXPECT_EQ(std::fseek(f, 100000, SEEK_SET), 0);
    EXPECT_EQ(std::fread(block, 1, 10, f), 10u);
    over = true;
    EXPECT_EQ(std::fseek(f, 150000, SEEK_SET), 0);
    EXPECT_EQ(std::fread(block, 1, 10, f), 0u);
    EXPECT_NE(std::ferror(f), 0);
    EXPECT_EQ(std::fclose(f), 0);
}

// A text view read through its own read and seek gives what its stream
// gives, and still stops once the session is over.
TEST_F(ModuleStreams, ATextViewReadsThroughItsView)
{
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "line\t" + std::to_string(i) + (i % 3 ? "\r\n" : "\n");
    write_text(dir / "T.TXT", text);
    FILE* plain = text_view_open(std::fopen((dir / "T.TXT").c_str(), "rb"));
    std::string shown;
    char block[65536];
    for (size_t n; (n = std::fread(block, 1, sizeof block, plain)) > 0;)
        shown.append(block, n);
    std::fclose(plain);
    ASSERT_GT(shown.size(), text.size());

    TextViewIo view;
    FILE* f = watch_stream(text_view_open(std::fopen((dir / "T.TXT").c_str(), "rb"), &view), "rb",
                           {session_over}, &view);
    ASSERT_NE(view.view, nullptr);
    std::string got;
    for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;)
        got.append(block, n);
    EXPECT_EQ(got, shown);
    ASSERT_EQ(std::fseek(f, 123457, SEEK_SET), 0);
    EXPECT_EQ(std::fread(block, 1, 100, f), 100u);
    EXPECT_EQ(std::string(block, 100), shown.substr(123457, 100));
    ASSERT_EQ(std::fseek(f, -10, SEEK_END), 0);
    EXPECT_EQ(std::ftell(f), static_cast<long>(shown.size() - 10));
    over = true;
    EXPECT_EQ(std::fseek(f, 0, SEEK_SET), 0);
    EXPECT_EQ(std::fread(block, 1, 10, f), 0u);
    EXPECT_EQ(std::fclose(f), 0);
}

// Writes stop at the bound, cut to whole 8-byte records, or at a failed
// write; either way the caller is told once how many lines can be shown.
TEST_F(ModuleStreams, AnIndexThatCannotGrowSaysHowManyLinesCanBeShown)
{
    struct Case {
        const char* path;
        uint64_t limit;
        size_t writes;  // of 100 bytes each
        uint64_t kept;  // bytes in the file afterwards
        std::string message;
    } cases[] = {
        {"VIEW.PTR", 803, 20, 800, "Only the first 100 lines of this file can be shown."},
        {"VIEW.PTR", 8, 3, 8, "Only the first line of this file can be shown."},
        {"VIEW.PTR", 10000, 20, 2000, ""},
        {"/dev/full", UINT64_MAX, 1, 0, "No line of this file can be shown: No space left on device."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + " " + c.path);
        told.clear();
        std::string path = c.path[0] == '/' ? c.path : (dir / c.path).string();
        FILE* f = watch_stream(std::fopen(path.c_str(), "wb"), "wb", {session_over, c.limit, tell});
        ASSERT_NE(f, nullptr);
        std::string chunk(100, 'r');
        for (size_t i = 0; i < c.writes; ++i) {
            std::fwrite(chunk.data(), 1, chunk.size(), f);
            std::fflush(f);
        }
        EXPECT_EQ(std::ferror(f) != 0, !c.message.empty());
        std::fclose(f);
        EXPECT_EQ(told, c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
        if (c.path[0] != '/') {
            EXPECT_EQ(fs::file_size(path), c.kept);
        }
    }
}

// An index whose file was read past the 2^31 - 1 bytes its offsets reach
// says at its close how many lines can be shown and why; one whose file
// ends within them, or that already said so at its bound, says nothing more.
TEST_F(ModuleStreams, AnIndexOfAFilePastTwoGibSaysWhyTheRestCannotBeShown)
{
    struct Case {
        const char* name;
        int64_t size;    // of the file indexed (sparse)
        uint64_t limit;  // of the index
        std::string message;
    } cases[] = {
        {"past 2 GiB", int64_t{INT32_MAX} + 10, UINT64_MAX,
         "Only the first 2 lines of this file can be shown: it is 2 GiB or more."},
        {"ending at 2 GiB - 1", INT32_MAX, UINT64_MAX, ""},
        {"past 2 GiB, index at its bound", int64_t{INT32_MAX} + 10, 8,
         "Only the first line of this file can be shown."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        told.clear();
        fs::path big = dir / "BIG.BIN";
        std::fclose(std::fopen(big.c_str(), "wb"));
        fs::resize_file(big, static_cast<uintmax_t>(c.size));
        FILE* viewed = watch_stream(std::fopen(big.c_str(), "rb"), "rb", {session_over});
        ASSERT_NE(viewed, nullptr);
        StreamRules rules{session_over, c.limit, tell};
        rules.indexed = viewed;
        FILE* index = watch_stream(std::fopen((dir / "VIEW.PTR").c_str(), "wb"), "wb", rules);
        ASSERT_NE(index, nullptr);
        // The end of the file, as an index build reads it last.
        ASSERT_EQ(std::fseek(viewed, INT32_MAX - 4, SEEK_SET), 0);
        char tail[16];
        std::fread(tail, 1, sizeof tail, viewed);
        std::fwrite(std::string(16, 'r').data(), 1, 16, index);
        std::fclose(index);
        std::fclose(viewed);
        EXPECT_EQ(told, c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    }
}

}  // namespace
