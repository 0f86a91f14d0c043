// The listing V shows for an archive: its lines as the caller reads them,
// and the stream that stands in for the archive's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "file_helpers.h"
#include "platform/files/archive_view.h"

namespace {

// The listing of a fixture as the viewer reads it.
std::string listing_of(const char* file)
{
    FILE* raw = std::fopen((archive_fixtures() / file).c_str(), "rb");
    EXPECT_NE(raw, nullptr) << file;
    if (!raw)
        return {};
    FILE* shown = archive_view_open(raw, file);
    std::string text = read_all(shown);
    std::fclose(shown);
    return text;
}

// The lines of the listing before the members' texts.
std::vector<std::string> listing_lines(const std::string& text)
{
    std::vector<std::string> lines = lines_of(text.substr(0, text.find("\r\n=====")));
    for (std::string& line : lines) {
        EXPECT_FALSE(line.empty() || line.back() != '\r') << "no CR LF after: " << line;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
    }
    return lines;
}

// Every archive's listing is plain ASCII in lines the pager shows whole.
TEST(ArchiveView, EveryLineIsPlainAndFitsTheScreen)
{
    ASSERT_FALSE(archive_fixtures().empty());
    for (const char* file :
         {"diz.zip", "zip64.zip", "tools.7z", "docs.tar.gz", "docs.tar.zst", "half.zip", "secret.zip",
          "bomb.zip", "decoy.zip", "bigdir.zip", "many.zip", "nested.zip", "old.arj"}) {
        std::string text = listing_of(file);
        ASSERT_EQ(text.rfind(std::string("Archive: ") + file + "\r\n", 0), 0u) << file;
        for (const std::string& line : listing_lines(text)) {
            EXPECT_LE(line.size(), ARCHIVE_LINE) << file << ": " << line;
            EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return c >= 32 && c < 127; }))
                << file << ": " << line;
            EXPECT_TRUE(line.empty() || line.back() != ' ') << file << ": " << line;
        }
    }
}

TEST(ArchiveView, ShowsMembersTotalsAndTextsInOrder)
{
    ASSERT_FALSE(archive_fixtures().empty());
    std::string text = listing_of("diz.zip");
    std::vector<std::string> lines = listing_lines(text);
    auto line_with = [&](const std::string& part) {
        auto at = std::find_if(lines.begin(), lines.end(),
                               [&](const std::string& l) { return l.find(part) != std::string::npos; });
        return at == lines.end() ? std::string() : *at;
    };
    EXPECT_EQ(line_with("Format:"), "Format:  ZIP");
    EXPECT_EQ(line_with("Size:"), "Size:    846 bytes");
    // Code page 437's E acute, as its nearest ASCII; the stored date.
    EXPECT_EQ(line_with("CAFE.DOC"), "           100  2026-12-20 14:03  CAFE.DOC");
    EXPECT_NE(line_with("docs/"), "");
    EXPECT_EQ(line_with("5 members"), "5 members, 152 bytes.");
    // A long name goes on under itself, cut between words.
    auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("docs/a very long") != std::string::npos;
    });
    ASSERT_NE(first, lines.end());
    ASSERT_NE(first + 1, lines.end());
    EXPECT_EQ(first[1].find_first_not_of(' '), 36u) << first[1];
    EXPECT_NE(first[2].find("end.txt"), std::string::npos) << first[2];
    // FILE_ID.DIZ first, then the others as stored; UTF-8 as ASCII.
    size_t diz = text.find("===== FILE_ID.DIZ =====\r\nBest tool v2\r\nfor everyone\r\n");
    size_t readme = text.find("===== README.TXT =====\r\nCafe menu\r\nline two\r\n");
    EXPECT_NE(diz, std::string::npos);
    EXPECT_NE(readme, std::string::npos);
    EXPECT_LT(diz, readme);
}

// What each bound or fault leaves is said in the totals.
TEST(ArchiveView, SaysWhatWasNotListedAndWhy)
{
    ASSERT_FALSE(archive_fixtures().empty());
    struct Case {
        const char* file;
        const char* says;
    } cases[] = {
        {"many.zip", "20,000 members, 0 bytes; 10,000 more not listed."},
        {"half.zip", "The archive is damaged: reading stopped after member"},
        {"bigdir.zip", "the archive's directory is larger than the 8 MiB Varok reads."},
        {"secret.zip", "secret.txt (encrypted)"},
        {"nested.zip", "INNER.ZIP (archive, not opened)"},
        {"bomb.zip", "[... the rest of README00.TXT is not shown]"},
        {"old.arj", "Varok cannot open ARJ archives: download it to see what it holds."},
    };
    for (const Case& c : cases) {
        std::string text = listing_of(c.file);
        std::string joined;
        for (const std::string& line : lines_of(text))
            joined += line.substr(0, line.size() - 1) + " ";
        EXPECT_NE(joined.find(c.says), std::string::npos) << c.file << "\n" << text.substr(0, 2000);
    }
}

// A file that is no archive, whatever its name, is handed back as it is.
TEST(ArchiveView, AFileThatIsNoArchiveIsItsOwnStream)
{
    ASSERT_FALSE(archive_fixtures().empty());
    std::filesystem::path fake = archive_fixtures() / "fake.zip";
    std::filesystem::copy_file(archive_fixtures() / "plain.txt", fake,
                               std::filesystem::copy_options::overwrite_existing);
    FILE* raw = std::fopen(fake.c_str(), "rb");
    ASSERT_NE(raw, nullptr);
    FILE* shown = archive_view_open(raw, "C:\\FAKE.ZIP");
    EXPECT_EQ(shown, raw);
    EXPECT_EQ(read_all(shown).rfind("Just text.\r\n", 0), 0u);
    std::fclose(shown);
}

}  // namespace
