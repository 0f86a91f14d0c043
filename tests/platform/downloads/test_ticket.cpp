// Tickets in the spool: the text round trip, what a reader refuses, the
// atomic write, the check of a file against what was checked, the sweep.
#include "platform/downloads/ticket.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <string>

#include "file_helpers.h"
#include "platform/unique_fd.h"

namespace fs = std::filesystem;

namespace {

class TicketTest : public ::testing::Test {
protected:
    fs::path spool;
    UniqueFd spool_fd;

    void SetUp() override
    {
        char name[] = "/tmp/varok-spool-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        spool = name;
        spool_fd.reset(open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    void TearDown() override { fs::remove_all(spool); }

    Ticket sample(int64_t expires = 2000000000)
    {
        Ticket t;
        t.id = new_ticket_id();
        t.expires = expires;
        t.node = 7;
        t.session = "0123456789abcdef";
        t.alias = "Zoë \"the\" 100% caller\n";
        TicketFile f;
        f.drive = 'D';
        f.rel = "docs/Read me.txt";
        f.path = "/srv/files/docs/Read me.txt";
        f.dos = "D:\\DOCS\\README~1.TXT";
        f.name = "docs/Read me.txt";
        f.size = 1234;
        f.mtime = {1700000000, 123456789};
        f.dev = 2049;
        f.ino = 99;
        t.files.push_back(f);
        f.drive = TICKET_SPOOL_DRIVE;
        f.rel = ticket_spooled_name(t.id, 1);
        f.name = "";
        t.files.push_back(f);
        return t;
    }
};

TEST_F(TicketTest, IdsAreUrlSafe128BitsAndNeverRepeat)
{
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string id = new_ticket_id();
        ASSERT_TRUE(ticket_id_valid(id)) << id;
        // 22 digits hold 132 bits; the last one's low 4 are always zero.
        EXPECT_NE(std::string("AQgw").find(id.back()), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
    for (const char* bad :
         {"", "short", "AAAAAAAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAAAAAA/A",
          "AAAAAAAAAAAAAAAAAAA..A", "AAAAAAAAAAAAAAAAAAAA%2", "AAAAAAAAAAAAAAAAAAAAA="})
        EXPECT_FALSE(ticket_id_valid(bad)) << bad;
}

TEST_F(TicketTest, TextRoundTripsEveryField)
{
    Ticket t = sample();
    t.files[0].rel = "a b/%41\t\x01\xff/é";
    Ticket back;
    std::string error;
    ASSERT_TRUE(parse_ticket(ticket_text(t), back, error)) << error;
    EXPECT_EQ(back.id, t.id);
    EXPECT_EQ(back.expires, t.expires);
    EXPECT_EQ(back.node, 7);
    EXPECT_EQ(back.session, t.session);
    EXPECT_EQ(back.alias, t.alias);
    ASSERT_EQ(back.files.size(), 2u);
    const TicketFile& f = back.files[0];
    EXPECT_EQ(f.drive, 'D');
    EXPECT_EQ(f.rel, t.files[0].rel);
    EXPECT_EQ(f.path, t.files[0].path);
    EXPECT_EQ(f.dos, t.files[0].dos);
    EXPECT_EQ(f.name, t.files[0].name);
    EXPECT_EQ(f.size, 1234u);
    EXPECT_EQ(f.mtime.tv_sec, 1700000000);
    EXPECT_EQ(f.mtime.tv_nsec, 123456789);
    EXPECT_EQ(f.dev, 2049u);
    EXPECT_EQ(f.ino, 99u);
    EXPECT_EQ(back.files[1].drive, TICKET_SPOOL_DRIVE);
    EXPECT_EQ(back.files[1].name, "");
}

// Anything but a whole ticket of this version is refused.
TEST_F(TicketTest, ParseRefusesWhatIsNotAWholeTicket)
{
    std::string good = ticket_text(sample());
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"cut before the end", good.substr(0, good.size() - 4)},
        {"cut mid-line", good.substr(0, good.size() - 1)},
        {"text after the end", good + "node 1\n"},
        {"another version", replaced("varok-ticket 1", "varok-ticket 2")},
        {"a malformed id", replaced("id ", "id ../")},
        {"no expiry", replaced("expires ", "expire ")},
        {"a bad number", replaced("node 7", "node 7x")},
        {"a bad escape", replaced("alias ", "alias %G1")},
        {"a raw byte", replaced("alias ", "alias \x01")},
        {"a drive out of range", replaced("file D", "file B")},
        {"a file line short a field", replaced(" 99 ", " ")},
        {"a file line with words after it", replaced(" .\n", " . x\n")},
        {"nanoseconds out of range", replaced(" 123456789 ", " 1234567890 ")},
    };
    for (const auto& [what, text] : cases) {
        Ticket t;
        std::string error;
        EXPECT_FALSE(parse_ticket(text, t, error)) << what;
    }
}

TEST_F(TicketTest, WriteIsAtomicAt0640AndReadsBack)
{
    umask(077);
    Ticket t = sample();
    std::string error;
    ASSERT_TRUE(write_ticket(spool_fd.get(), t, error)) << error;
    umask(022);
    struct stat st;
    ASSERT_EQ(stat((spool / ticket_file_name(t.id)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(spool)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);  // no temporary name left behind

    Ticket back;
    EXPECT_EQ(read_ticket(spool_fd.get(), t.id, back), TicketRead::ok);
    EXPECT_EQ(back.alias, t.alias);
    // A known ticket under a malformed or unknown ID, or a tampered one.
    std::string tampered = t.id;
    tampered[3] = tampered[3] == 'A' ? 'B' : 'A';
    EXPECT_EQ(read_ticket(spool_fd.get(), tampered, back), TicketRead::absent);
    EXPECT_EQ(read_ticket(spool_fd.get(), "../" + t.id.substr(3), back), TicketRead::absent);
    // A ticket whose text names another ID is not that ID's.
    write_text(spool / ticket_file_name(tampered), ticket_text(t));
    EXPECT_EQ(read_ticket(spool_fd.get(), tampered, back), TicketRead::bad);
}

TEST_F(TicketTest, AFileIsUnchangedOnlyWhileAllFourFactsHold)
{
    fs::path file = spool / "f.bin";
    write_text(file, std::string(1000, 'x'));
    UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    ASSERT_EQ(fstat(fd.get(), &st), 0);
    TicketFile f;
    f.size = uint64_t(st.st_size);
    f.mtime = st.st_mtim;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    EXPECT_TRUE(ticket_file_unchanged(f, fd.get()));
    for (auto change : {&TicketFile::size, &TicketFile::dev, &TicketFile::ino}) {
        TicketFile g = f;
        g.*change += 1;
        EXPECT_FALSE(ticket_file_unchanged(g, fd.get()));
    }
    TicketFile touched = f;
    touched.mtime.tv_nsec = (touched.mtime.tv_nsec + 1) % 1000000000;
    EXPECT_FALSE(ticket_file_unchanged(touched, fd.get()));
}

TEST_F(TicketTest, SweepTakesExpiredTicketsTheirKeptFilesAndWhatDeadWritersLeft)
{
    int64_t now = time(nullptr);
    std::string error;
    Ticket live = sample(now + 100);
    Ticket old = sample(now - 1);
    ASSERT_TRUE(write_ticket(spool_fd.get(), live, error));
    ASSERT_TRUE(write_ticket(spool_fd.get(), old, error));
    write_text(spool / ticket_spooled_name(old.id, 1), "zip");
    write_text(spool / ticket_spooled_name(live.id, 1), "zip");
    write_text(spool / ("A" + std::string(21, 'b') + ".ticket"), "garbage");
    std::string orphan = "B" + std::string(21, 'c');
    timespec long_ago[2] = {{1, 0}, {1, 0}};
    for (const std::string& dead : {std::string(".tmp-dead"), ticket_spooled_name(orphan, 0)}) {
        write_text(spool / dead, "x");
        ASSERT_EQ(utimensat(AT_FDCWD, (spool / dead).c_str(), long_ago, 0), 0);
    }
    write_text(spool / ".tmp-writing", "x");
    write_text(spool / ticket_spooled_name(orphan, 1), "being written");
    write_text(spool / "other", "x");

    EXPECT_EQ(sweep_tickets(spool_fd.get(), now), 2);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(spool))
        left.insert(e.path().filename().string());
    std::set<std::string> expected = {ticket_file_name(live.id), ticket_spooled_name(live.id, 1),
                                      ".tmp-writing", ticket_spooled_name(orphan, 1), "other"};
    EXPECT_EQ(left, expected);
}

}  // namespace
