// The Range the download server honours, and the names, dates and tags of
// its answers.
#include "platform/web/http_fields.h"

#include <gtest/gtest.h>

namespace {

TEST(HttpRange, OneRangeIsHonouredAndEverythingElseIsTheWholeFile)
{
    struct Case {
        const char* field;
        ByteRange::Kind kind;
        uint64_t first, last;
    } cases[] = {
        {nullptr, ByteRange::whole, 0, 0},
        {"bytes=0-99", ByteRange::part, 0, 99},
        {"bytes=500-", ByteRange::part, 500, 999},
        {"bytes=500-5000", ByteRange::part, 500, 999},
        {"bytes=999-999", ByteRange::part, 999, 999},
        {"bytes=-100", ByteRange::part, 900, 999},
        {"bytes=-5000", ByteRange::part, 0, 999},
        {" bytes= 10 - 20 ", ByteRange::part, 10, 20},
        {"bytes=1000-", ByteRange::unsatisfiable, 0, 0},
        {"bytes=2000-3000", ByteRange::unsatisfiable, 0, 0},
        {"bytes=-0", ByteRange::unsatisfiable, 0, 0},
        {"bytes=0-1,5-9", ByteRange::whole, 0, 0},
        {"bytes=20-10", ByteRange::whole, 0, 0},
        {"bytes=a-b", ByteRange::whole, 0, 0},
        {"bytes=+1-2", ByteRange::whole, 0, 0},
        {"bytes=99999999999999999999-", ByteRange::whole, 0, 0},
        {"items=0-1", ByteRange::whole, 0, 0},
        {"bytes=", ByteRange::whole, 0, 0},
        {"bytes=-", ByteRange::whole, 0, 0},
    };
    for (const Case& c : cases) {
        ByteRange r = parse_range(c.field, 1000);
        EXPECT_EQ(r.kind, c.kind) << (c.field ? c.field : "(none)");
        if (r.kind == ByteRange::part) {
            EXPECT_EQ(r.first, c.first) << c.field;
            EXPECT_EQ(r.last, c.last) << c.field;
        }
    }
    // An empty file has no bytes to give.
    EXPECT_EQ(parse_range("bytes=0-", 0).kind, ByteRange::unsatisfiable);
    EXPECT_EQ(parse_range("bytes=-1", 0).kind, ByteRange::unsatisfiable);
}

TEST(HttpFields, IfRangeMatchesOnlyTheTagOrTheDate)
{
    std::string etag = file_etag(12, 1000, {1700000000, 5});
    std::string date = http_date(1700000000);
    EXPECT_EQ(date, "Tue, 14 Nov 2023 22:13:20 GMT");
    EXPECT_TRUE(if_range_allows(nullptr, etag, date));
    EXPECT_TRUE(if_range_allows(etag.c_str(), etag, date));
    EXPECT_TRUE(if_range_allows(date.c_str(), etag, date));
    EXPECT_FALSE(if_range_allows(("W/" + etag).c_str(), etag, date));
    EXPECT_FALSE(if_range_allows(file_etag(12, 1001, {1700000000, 5}).c_str(), etag, date));
    EXPECT_FALSE(if_range_allows(file_etag(12, 1000, {1700000000, 6}).c_str(), etag, date));
}

TEST(HttpFields, NamesLeaveSafeInEveryForm)
{
    struct Case {
        const char* name;
        const char* disposition;
    } cases[] = {
        {"readme.txt", "attachment; filename=\"readme.txt\"; filename*=UTF-8''readme.txt"},
        {"Read me (1).txt",
         "attachment; filename=\"Read me (1).txt\"; filename*=UTF-8''Read%20me%20%281%29.txt"},
        {"caf\xc3\xa9.txt", "attachment; filename=\"caf\xc3\xa9.txt\"; filename*=UTF-8''caf%C3%A9.txt"},
        {"a\"b\\c%d;e\x7f", "attachment; filename=\"a_b_c_d;e_\"; filename*=UTF-8''a%22b%5Cc%25d%3Be%7F"},
        {"", "attachment; filename=\"download\"; filename*=UTF-8''"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(content_disposition(c.name), c.disposition) << c.name;
    EXPECT_EQ(url_segment("a b/%?#.txt"), "a%20b%2F%25%3F%23.txt");
    EXPECT_EQ(html_escaped("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

}  // namespace
