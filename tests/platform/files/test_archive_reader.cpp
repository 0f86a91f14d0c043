// The archive reader over archives made by Debian's tools and Python: what
// it lists of each, where and why it stops, and what reading one costs in
// memory, whatever the archive claims.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>

#include "archive_fixtures.h"
#include "platform/files/archive_reader.h"
#include "platform/files/archive_view.h"
#include "platform/sanitized.h"
#include "platform/unique_fd.h"

namespace {

constexpr bool SANITIZED = ADDRESS_SANITIZED;

// What a session may grow by while it reads one archive and writes its
// listing.
constexpr long MEMORY_BOUND_KIB = 32 * 1024;

struct Case {
    const char* file;
    bool archive;
    const char* format;  // what the format starts with
    uint64_t least;      // members seen, at least
    uint64_t most;       // and at most
    size_t listed;       // kept in the list (0: as many as were seen)
    ArchiveStop stop;
    const char* member;  // a member listed, "" for none
    bool encrypted;      // of that member
    bool nested;
    const char* text;  // a member whose text was read, "" for none
    std::chrono::milliseconds deadline = std::chrono::milliseconds(5000);
};

const Case CASES[] = {
    {"diz.zip", true, "ZIP", 5, 5, 0, ArchiveStop::none, "CAF\x90.DOC", false, false, "FILE_ID.DIZ"},
    {"zip64.zip", true, "ZIP", 2, 2, 0, ArchiveStop::none, "TWO.BIN", false, false, ""},
    {"tools.7z", true, "7-Zip", 4, 4, 0, ArchiveStop::none, "docs/GUIDE.TXT", false, false, "FILE_ID.DIZ"},
    {"docs.tar.gz", true, "tar (gzip)", 5, 5, 0, ArchiveStop::none, "./docs/GUIDE.TXT", false, false,
     "./FILE_ID.DIZ"},
    {"docs.tar.zst", true, "tar (zstd)", 5, 5, 0, ArchiveStop::none, "./README.TXT", false, false,
     "./README.TXT"},
    {"half.zip", true, "ZIP", 20, 40, 0, ArchiveStop::damaged, "PART00.DAT", false, false, ""},
    {"secret.zip", true, "ZIP", 1, 1, 0, ArchiveStop::none, "secret.txt", true, false, ""},
    {"bomb.zip", true, "ZIP", 16, 16, 0, ArchiveStop::none, "README15.TXT", false, false, "README00.TXT"},
    // The last end record governs, as in every ZIP reader: it claims
    // nothing, and nothing is read past it.
    {"decoy.zip", true, "ZIP", 0, 0, 0, ArchiveStop::none, "", false, false, ""},
    {"bigdir.zip", true, "ZIP", 1000, 19999, 0, ArchiveStop::header_bytes, "", false, false, ""},
    {"many.zip", true, "ZIP", 20000, 20000, 10000, ArchiveStop::none, "F09999.TXT", false, false, ""},
    {"nested.zip", true, "ZIP", 2, 2, 0, ArchiveStop::none, "INNER.ZIP", false, true, "NOTE.TXT"},
    {"slow.tar.gz", true, "tar (gzip)", 1, 1, 0, ArchiveStop::deadline, "ZEROS.BIN", false, false, "",
     std::chrono::milliseconds(300)},
    // libarchive's xz decoder has no memory limit; only the reader's own
    // bound stops it (not asked in a sanitized build).
    {"dict.tar.xz", true, "tar (xz)", 1, 1, 0, SANITIZED ? ArchiveStop::none : ArchiveStop::memory,
     "ZEROS.BIN", false, false, ""},
    {"plain.txt", false, "", 0, 0, 0, ArchiveStop::none, "", false, false, ""},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.file; }

class ArchiveReader : public testing::TestWithParam<Case> {
protected:
    void SetUp() override { ASSERT_FALSE(archive_fixtures().empty()) << "the fixtures could not be made"; }

    static ArchiveContents read_case(const Case& c, bool (*stop)() = nullptr)
    {
        UniqueFd fd(open((archive_fixtures() / c.file).c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_TRUE(fd.valid()) << c.file;
        ArchiveBounds bounds;
        bounds.deadline = c.deadline;
        ArchiveWants wants;
        wants.text = archive_text_shown;
        return read_archive(fd.get(), bounds, wants, stop);
    }
};

long memory_kib(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(std::string(field) + ":", 0) == 0)
            return std::stol(line.substr(std::string(field).size() + 1));
    }
    return -1;
}

TEST_P(ArchiveReader, ListsWhatItHoldsAndSaysWhereItStopped)
{
    const Case& c = GetParam();
    ArchiveContents got = read_case(c);
    ASSERT_EQ(got.is_archive, c.archive);
    if (!c.archive)
        return;
    EXPECT_EQ(got.format.rfind(c.format, 0), 0u) << got.format;
    EXPECT_GE(got.count, c.least);
    EXPECT_LE(got.count, c.most);
    EXPECT_EQ(got.members.size(), c.listed ? c.listed : got.count);
    EXPECT_EQ(got.stop, c.stop) << got.error;
    if (*c.member) {
        auto m = std::find_if(got.members.begin(), got.members.end(),
                              [&](const ArchiveMember& x) { return x.name == c.member; });
        ASSERT_NE(m, got.members.end()) << c.member;
        EXPECT_EQ(m->encrypted, c.encrypted);
        EXPECT_EQ(m->nested, c.nested);
    }
    if (*c.text) {
        auto t = std::find_if(got.texts.begin(), got.texts.end(),
                              [&](const ArchiveText& x) { return x.name == c.text; });
        ASSERT_NE(t, got.texts.end()) << c.text;
        EXPECT_FALSE(t->text.empty());
    }
    ArchiveBounds bounds;
    size_t text_bytes = 0;
    for (const ArchiveText& t : got.texts) {
        EXPECT_LE(t.text.size(), bounds.max_text_each);
        text_bytes += t.text.size();
    }
    EXPECT_LE(text_bytes, bounds.max_text_total);
}

// Read in a process of its own, so that its peak is its own: reading the
// archive and writing its listing take no more than the bound, whatever
// the archive claims to hold.
TEST_P(ArchiveReader, TakesNoMoreMemoryThanItsBound)
{
    if (SANITIZED)
        GTEST_SKIP() << "a sanitized process keeps what it frees";
    const Case& c = GetParam();
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        long start = memory_kib("VmRSS");
        ArchiveContents got = read_case(c);
        std::string text = archive_listing(c.file, 0, got, ArchiveBounds());
        long grown = text.empty() ? -1 : memory_kib("VmHWM") - start;
        ssize_t written = write(report[1], &grown, sizeof grown);
        _exit(written == sizeof grown ? 0 : 1);
    }
    close(report[1]);
    long grown = -1;
    ASSERT_EQ(read(report[0], &grown, sizeof grown), static_cast<ssize_t>(sizeof grown));
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_GE(grown, 0);
    EXPECT_LT(grown, MEMORY_BOUND_KIB) << c.file;
    std::printf("%s: grew %ld KiB\n", c.file, grown);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ArchiveReader, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.file;
                             std::replace_if(
                                 name.begin(), name.end(), [](char ch) { return !isalnum(ch); }, '_');
                             return name;
                         });

// A hang-up once the read is well under way.
int stop_asked = 0;
bool after_a_while() { return ++stop_asked > 5; }

// The stop check is asked inside the read: a hang-up ends the read of an
// archive that would take minutes before its first member is through.
TEST(ArchiveReaderStop, TheStopCheckEndsAReadInsideIt)
{
    ASSERT_FALSE(archive_fixtures().empty());
    UniqueFd fd(open((archive_fixtures() / "slow.tar.gz").c_str(), O_RDONLY | O_CLOEXEC));
    ArchiveBounds bounds;
    bounds.deadline = std::chrono::minutes(10);
    ArchiveContents got = read_archive(fd.get(), bounds, ArchiveWants(), after_a_while);
    EXPECT_TRUE(got.is_archive);
    EXPECT_EQ(got.stop, ArchiveStop::stopped);
    EXPECT_EQ(got.count, 1u);
}

TEST(ArchiveReaderNames, NestedArchivesAreToldByTheirNames)
{
    for (const char* name : {"INNER.ZIP", "a/b.tar.gz", "x.7z", "old.lzh", "Y.ARJ", "z.tgz"})
        EXPECT_TRUE(archive_name(name)) << name;
    for (const char* name : {"README.TXT", "zip", "a.zipx", "gz"})
        EXPECT_FALSE(archive_name(name)) << name;
}

}  // namespace
