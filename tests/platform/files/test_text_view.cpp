// The DOS text view of text files, read through stdio as the viewer reads
// it: which files get it, the bytes it presents (line feeds, tabs and UTF-8
// anywhere in a file), and seeks anywhere in a file many checkpoints long
// giving the same bytes as one read from the start.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "file_helpers.h"
#include "platform/files/nearest_ascii.h"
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

// What the view presents for bytes, by the rule and nothing else: a byte at a
// time, columns counted in the bytes the viewer draws, a UTF-8 file (as its
// first byte above 127 and the 4 KiB from there tell) a character at a time.
std::string presented(const std::string& bytes)
{
    std::string out;
    int column = 0;
    int utf8 = -1;
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    for (size_t i = 0; i < bytes.size(); ++i) {
        unsigned char c = s[i];
        if (c > 127 && utf8 < 0)
            utf8 = looks_utf8(bytes.substr(i, 4096));
        uint32_t cp = 0;
        int length = c > 127 && utf8 == 1 ? utf8_sequence(s + i, bytes.size() - i, cp) : 0;
        if (length > 1) {
            std::string_view text = nearest_ascii(cp);
            out += text;
            column += static_cast<int>(text.size());
            i += static_cast<size_t>(length) - 1;
        } else if (c == '\n') {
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
        {"one\ntwo\n", true, TextKind::text},
        {"\nfirst line empty", true, TextKind::text},
        {"dos\r\ntext\r\n", true, TextKind::unchanged},
        {"old mac\rtext\r", true, TextKind::unchanged},
        {"mostly dos\r\nbut one\nbare", true, TextKind::text},
        {"tabs\tonly, no line end", true, TextKind::text},
        {"dos\r\nwith\ttab\r\n", true, TextKind::text},
        {"caf\xc3\xa9\r\n", true, TextKind::text},
        {"cp437 art \xdb\xdb\xb0\r\n", true, TextKind::unchanged},
        {"plain words", true, TextKind::unchanged},
        {"", true, TextKind::unchanged},
        // Whatever the first block shows, the rest may need the view.
        {"a long first line, the rest unread", false, TextKind::text},
        {"dos\r\ntext\r\n", false, TextKind::text},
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

// Binary files, and small ones with nothing to change, come back as the
// stream that was opened.
TEST(TextView, OtherFilesPassThroughByteForByte)
{
    for (const std::string& bytes : {std::string("a\tb\n\0c\n", 7), std::string("a b\r\nc\r\n"),
                                     std::string("abc"), std::string("\xc9\xcd\xcd\xbb\r\n")}) {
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
        // Tabs in DOS text too.
        {"col1\tcol2\r\n", "col1    col2\r\n"},
        // UTF-8 as its nearest ASCII, tabs counted after it.
        {"Caf\xc3\xa9 \xe2\x80\x9cquoted\xe2\x80\x9d na\xc3\xafve \xe2\x80\x94 dash\tend\r\n",
         "Cafe \"quoted\" naive - dash      end\r\n"},
        {"\xe2\x82\xac"
         "5 Stra\xc3\x9f"
         "e \xe4\xb8\xad\tx\n",
         "EUR5 Strasse ?  x\r\n"},
        {"e\xcc\x81\tx\n", "e       x\r\n"},
        // Bytes the viewer does not draw take no column: control bytes, and
        // bytes above 127 in a file that is not UTF-8 (CP437, Latin-1),
        // which stay as they are.
        {"a\x01\x02\tx\n", "a\x01\x02       x\r\n"},
        {"\xdb\xdb\tx\r\n", "\xdb\xdb        x\r\n"},
        {"caf\xe9\tx\n\xc3\xa9", "caf\xe9     x\r\n\xc3\xa9"},
        // A UTF-8 character cut off by the end of the file stays bytes.
        {"x\ty \xc3\xa9\xe2\x80", "x       y e\xe2\x80"},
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

// A DOS file whose Linux lines start well after the first block: each is
// a line of its own, and the DOS part before them reads byte for byte.
TEST(TextView, LineFeedsAfterTheFirstBlockEndLines)
{
    std::string dos;
    while (dos.size() < 80 * 1000)
        dos += "a DOS line of text, CR LF " + std::to_string(dos.size()) + "\r\n";
    std::string linux_lines;
    for (int i = 0; i < 50; ++i)
        linux_lines += "linux line " + std::to_string(i) + "\n";
    TextFile file(dos + linux_lines);
    FILE* view = text_view_open(file.open_raw());
    std::string shown = read_all(view);
    ASSERT_EQ(shown.substr(0, dos.size()), dos);
    std::string tail = shown.substr(dos.size());
    EXPECT_EQ(tail, presented(linux_lines));
    size_t lines = 0;
    for (size_t at = 0; (at = tail.find("\r\n", at)) != std::string::npos; at += 2)
        ++lines;
    EXPECT_EQ(lines, 50u);
    std::fclose(view);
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

// Seeks in mixed text from its start, and in mixed text after a long DOS
// part that reads as it is.
class TextViewSeeks : public testing::TestWithParam<size_t> {};

TEST_P(TextViewSeeks, AnywhereGiveTheBytesOfOneRead)
{
    std::string bytes;
    while (bytes.size() < GetParam())
        bytes += "plain DOS text\r\n";
    bytes += mixed_text(3 << 20, 7);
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

INSTANTIATE_TEST_SUITE_P(TextView, TextViewSeeks, testing::Values(0, 300 * 1000));

// UTF-8 text, mostly with no tabs, whose characters of 2, 3 and 4 bytes fall
// anywhere in the view's blocks, among combining marks, control bytes that
// are not line ends, and, after the 4 KiB that decide, bytes that start no
// valid character.
TEST(TextView, Utf8TextReadsAsItsCharactersOneByOne)
{
    std::mt19937 random(5);
    const std::string pieces[] = {"word ",
                                  "\n",
                                  "\r\n",
                                  "\r",
                                  "x",
                                  "\xc3\xa9",
                                  "\xe2\x80\x9c",
                                  "\xe2\x80\x94",
                                  "\xf0\x9f\x98\x80",
                                  "e\xcc\x81",
                                  "\x1b",
                                  "\t",
                                  "\x80",
                                  "\xc3("};
    const int weights[] = {40, 8, 3, 1, 20, 6, 3, 2, 1, 1, 1, 1, 1, 1};
    std::discrete_distribution<int> pick(std::begin(weights), std::end(weights));
    std::string bytes = "caf\xc3\xa9\n";
    while (bytes.size() < 8192)
        bytes += pieces[pick(random) % 12];
    while (bytes.size() < (1 << 20))
        bytes += pieces[pick(random)];
    const std::string shown = presented(bytes);
    TextFile file(bytes);
    FILE* view = text_view_open_spaced(file.open_raw(), 1000, 64);
    ASSERT_EQ(read_all(view), shown);
    std::uniform_int_distribution<size_t> offset(0, shown.size());
    for (int i = 0; i < 100; ++i) {
        size_t at = offset(random);
        std::string got(3000, '\0');
        ASSERT_EQ(std::fseek(view, static_cast<long>(at), SEEK_SET), 0);
        got.resize(std::fread(got.data(), 1, got.size(), view));
        ASSERT_EQ(got, shown.substr(at, 3000)) << "at " << at;
    }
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
