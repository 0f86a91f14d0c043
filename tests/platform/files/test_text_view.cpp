// The DOS text view of Linux text files, read through stdio as the viewer
// reads it: which files get it, the bytes it presents, and seeks anywhere
// in a file many checkpoints long giving the same bytes as one read from
// the start.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "platform/files/text_view.h"

namespace {

// A file of the test's own, removed at the end.
class TextFile {
public:
    explicit TextFile(const std::string& bytes)
    {
        char name[] = "/tmp/varok-text-XXXXXX";
        int fd = mkstemp(name);
        path_ = name;
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
    }
    ~TextFile() { unlink(path_.c_str()); }
    FILE* open_raw() const { return std::fopen(path_.c_str(), "rb"); }

private:
    std::string path_;
};

std::string read_all(FILE* stream)
{
    std::string text;
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, stream)) > 0)
        text.append(block, n);
    return text;
}

// What the view presents for bytes, by the rule and nothing else: a byte at a
// time, columns counted in the bytes the viewer draws.
std::string presented(const std::string& bytes)
{
    std::string out;
    int column = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\n') {
            if (i == 0 || bytes[i - 1] != '\r')
                out += '\r';
            out += '\n';
            column = 0;
        } else if (c == '\r') {
            out += '\r';
            column = 0;
        } else if (c == '\t') {
            do {
                out += ' ';
                ++column;
            } while (column % 8 != 0);
        } else {
            out += static_cast<char>(c);
            if (c >= 32 && c <= 127)
                ++column;
        }
    }
    return out;
}

TEST(TextView, FirstBlockDecidesWhichFilesGetIt)
{
    struct Case {
        std::string bytes;
        bool whole;
        TextKind kind;
    } cases[] = {
        {"one\ntwo\n", true, TextKind::linux_text},
        {"\nfirst line empty", true, TextKind::linux_text},
        {"dos\r\ntext\r\n", true, TextKind::dos},
        {"old mac\rtext\r", true, TextKind::dos},
        {"mostly dos\r\nbut one\nbare", true, TextKind::linux_text},
        {"tabs\tonly, no line end", true, TextKind::linux_text},
        {"dos\r\nwith\ttab\r\n", true, TextKind::dos},
        {"plain words", true, TextKind::unchanged},
        {"", true, TextKind::unchanged},
        {"a long first line, the rest unread", false, TextKind::linux_text},
        {std::string("text\n\0binary", 12), true, TextKind::binary},
        {std::string("\0", 1), true, TextKind::binary},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            classify_text(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), c.whole),
            c.kind)
            << c.bytes;
    }
}

TEST(TextView, OnlyReadsOnTheBrowsedDrives)
{
    EXPECT_TRUE(text_view_applies("C:\\README", "rb"));
    EXPECT_TRUE(text_view_applies("z:\\DOCS\\A.TXT", "rb"));
    EXPECT_FALSE(text_view_applies("C:\\README", "wb"));
    EXPECT_FALSE(text_view_applies("A:\\TAGLIST.TXT", "rb"));
    EXPECT_FALSE(text_view_applies("VIEW.PTR", "rb"));
    EXPECT_FALSE(text_view_applies("B:\\X", "rb"));
    EXPECT_FALSE(text_view_applies(nullptr, "rb"));
}

// Binary, DOS and unchanged files come back as the stream that was opened.
TEST(TextView, OtherFilesPassThroughByteForByte)
{
    for (const std::string& bytes :
         {std::string("a\tb\n\0c\n", 7), std::string("a\tb\r\nc\r\n"), std::string("abc")}) {
        TextFile file(bytes);
        FILE* raw = file.open_raw();
        FILE* view = text_view_open(raw);
        EXPECT_EQ(view, raw);
        EXPECT_EQ(read_all(view), bytes);
        std::fclose(view);
    }
}

TEST(TextView, PresentsLineFeedsAndTabsTheDosWay)
{
    struct Case {
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"one\ntwo\n", "one\r\ntwo\r\n"},
        {"mixed\r\nends\nhere\r\n", "mixed\r\nends\r\nhere\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"bare cr\rthen lf\n", "bare cr\rthen lf\r\n"},
        {"\tindented\n\t\ttwice\n", "        indented\r\n                twice\r\n"},
        {"a\tb\tc\n", "a       b       c\r\n"},
        {"1234567\tx\n12345678\tx\n", "1234567 x\r\n12345678        x\r\n"},
        // Bytes the viewer does not draw take no column.
        {"\xc3\xa9t\xc3\xa9\tx\n", "\xc3\xa9t\xc3\xa9       x\r\n"},
        {"a\x01\x02\tx\n", "a\x01\x02       x\r\n"},
        // A carriage return starts the columns again.
        {"abc\r\tx\n", "abc\r        x\r\n"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(presented(c.bytes), c.shown) << c.bytes;
        TextFile file(c.bytes);
        FILE* view = text_view_open(file.open_raw());
        EXPECT_EQ(read_all(view), c.shown) << c.bytes;
        std::fclose(view);
    }
}

// Text of every shape the view treats: short and long lines, tabs, line ends
// of both kinds (some split across the view's blocks), bytes above 127.
std::string mixed_text(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    const std::string pieces[] = {"word ", "\t", "\n", "\r\n", "x", "\xc3\xa9", "0123456789abcdef", "\r"};
    const int weights[] = {40, 6, 10, 3, 20, 2, 8, 1};
    std::discrete_distribution<int> pick(std::begin(weights), std::end(weights));
    std::string text = "start\n";
    while (text.size() < size)
        text += pieces[pick(random)];
    return text;
}

TEST(TextView, SeeksAnywhereGiveTheBytesOfOneRead)
{
    const std::string bytes = mixed_text(3 << 20, 7);
    const std::string shown = presented(bytes);
    TextFile file(bytes);
    // Small checkpoints, and few, so the table fills and thins out as well.
    FILE* view = text_view_open_spaced(file.open_raw(), 1000, 64);
    ASSERT_EQ(read_all(view), shown);
    EXPECT_EQ(std::ftell(view), static_cast<long>(shown.size()));
    ASSERT_EQ(std::fseek(view, 0, SEEK_END), 0);
    EXPECT_EQ(std::ftell(view), static_cast<long>(shown.size()));

    std::mt19937 random(11);
    std::uniform_int_distribution<size_t> offset(0, shown.size() + 10);
    std::uniform_int_distribution<size_t> length(1, 70000);
    for (int i = 0; i < 300; ++i) {
        size_t at = offset(random);
        size_t wanted = length(random);
        std::string got(wanted, '\0');
        ASSERT_EQ(std::fseek(view, static_cast<long>(at), SEEK_SET), 0);
        got.resize(std::fread(got.data(), 1, wanted, view));
        ASSERT_EQ(got, at < shown.size() ? shown.substr(at, wanted) : "") << "at " << at;
        ASSERT_EQ(std::ftell(view), static_cast<long>(at + got.size()));
    }
    // Relative seeks, and a byte at a time across a tab's spaces.
    ASSERT_EQ(std::fseek(view, 100, SEEK_SET), 0);
    ASSERT_EQ(std::fseek(view, 50, SEEK_CUR), 0);
    EXPECT_EQ(std::fgetc(view), static_cast<unsigned char>(shown[150]));
    ASSERT_EQ(std::fseek(view, -5, SEEK_END), 0);
    EXPECT_EQ(read_all(view), shown.substr(shown.size() - 5));
    EXPECT_NE(std::fseek(view, -1, SEEK_SET), 0);
    std::fclose(view);
}

// A file seeked before it was ever read to its end: the seek decodes its way
// there, and the view is still the same afterwards.
TEST(TextView, SeeksAheadOfWhatWasRead)
{
    const std::string bytes = mixed_text(1 << 20, 3);
    const std::string shown = presented(bytes);
    TextFile file(bytes);
    FILE* view = text_view_open_spaced(file.open_raw(), 4096, 1 << 20);
    size_t at = shown.size() - 1000;
    ASSERT_EQ(std::fseek(view, static_cast<long>(at), SEEK_SET), 0);
    EXPECT_EQ(read_all(view), shown.substr(at));
    ASSERT_EQ(std::fseek(view, 10, SEEK_SET), 0);
    std::string head(20, '\0');
    ASSERT_EQ(std::fread(head.data(), 1, head.size(), view), head.size());
    EXPECT_EQ(head, shown.substr(10, 20));
    std::fclose(view);
}

}  // namespace
