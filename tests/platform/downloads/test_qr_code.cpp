// QR codes of half blocks: a real reader (zbarimg) reads back the text from
// the picture the rows draw, and a code never passes its bounds.
#include "platform/downloads/qr_code.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "file_helpers.h"

namespace fs = std::filesystem;

namespace {

// The rows drawn as a grey-scale picture, dark on light, four pixels to a
// module, with a white border as the screen around the code gives.
std::string as_pgm(const std::vector<std::string>& rows)
{
    constexpr size_t SCALE = 4, BORDER = 16;
    size_t width = rows[0].size() * SCALE + 2 * BORDER;
    size_t height = rows.size() * 2 * SCALE + 2 * BORDER;
    std::string pixels(width * height, '\xff');
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t c = 0; c < rows[r].size(); ++c) {
            auto cell = static_cast<unsigned char>(rows[r][c]);
            bool upper = cell == QR_BOTH || cell == QR_UPPER;
            bool lower = cell == QR_BOTH || cell == QR_LOWER;
            for (size_t half = 0; half < 2; ++half) {
                if (!(half == 0 ? upper : lower))
                    continue;
                for (size_t y = 0; y < SCALE; ++y)
                    for (size_t x = 0; x < SCALE; ++x)
                        pixels[(BORDER + (r * 2 + half) * SCALE + y) * width + BORDER + c * SCALE + x] = 0;
            }
        }
    }
    return "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" + pixels;
}

std::string zbar_reads(const std::vector<std::string>& rows)
{
    char dir[] = "/tmp/varok-qr-XXXXXX";
    if (!mkdtemp(dir))
        return "(no folder)";
    fs::path image = fs::path(dir) / "code.pgm";
    write_text(image, as_pgm(rows));
    std::string out;
    if (FILE* p = popen(("zbarimg --quiet --raw " + image.string() + " 2>/dev/null").c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    fs::remove_all(dir);
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

TEST(QrCode, AReaderReadsTheUrlBackFromTheHalfBlocks)
{
    for (const char* url :
         {"https://bbs.example.org/files/t/AAAAAAAAAAAAAAAAAAAAAQ",
          "http://127.0.0.1:8088/t/abc-_DEF0123456789xyzAB",
          "https://a-rather-long-host-name.example.org/some/deeper/prefix/t/Zz09-_Zz09-_Zz09-_Zz09"}) {
        std::vector<std::string> rows = qr_rows(url, 43, 21);
        ASSERT_FALSE(rows.empty()) << url;
        EXPECT_LE(rows[0].size(), 43u) << url;
        EXPECT_LE(rows.size(), 21u) << url;
        for (const std::string& row : rows) {
            EXPECT_EQ(row.size(), rows[0].size());
            for (char c : row) {
                auto b = static_cast<unsigned char>(c);
                EXPECT_TRUE(b == ' ' || b == QR_BOTH || b == QR_UPPER || b == QR_LOWER) << int(b);
            }
        }
        EXPECT_EQ(zbar_reads(rows), url);
    }
}

TEST(QrCode, NoCodeWhereNoneFits)
{
    EXPECT_TRUE(qr_rows("https://bbs.example.org/files/t/AAAAAAAAAAAAAAAAAAAAAQ", 20, 21).empty());
    EXPECT_TRUE(qr_rows("https://bbs.example.org/files/t/AAAAAAAAAAAAAAAAAAAAAQ", 43, 10).empty());
    EXPECT_TRUE(qr_rows(std::string(400, 'x'), 43, 21).empty());
    // The margin shrinks to two modules before the code gives way.
    std::vector<std::string> roomy = qr_rows("http://h/t/x", 79, 24);
    std::vector<std::string> tight = qr_rows("http://h/t/x", roomy[0].size() - 4, 24);
    ASSERT_FALSE(tight.empty());
    EXPECT_EQ(tight[0].size(), roomy[0].size() - 4);
}

}  // namespace
