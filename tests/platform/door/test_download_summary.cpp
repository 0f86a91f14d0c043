// The summary for the BBS: a line per file that reached the caller, the
// archive's members once it went, and the total; written whole.
#include "platform/door/download_summary.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "file_helpers.h"

namespace fs = std::filesystem;

TEST(DownloadSummary, SentFilesAndTheSentArchivesMembersWithTheirTotal)
{
    DownloadSummary summary("zmodem");
    const FileEvent events[] = {
        {FileResult::sent, 100, "C:\\A.TXT", "/srv/files/a b.txt", ""},
        {FileResult::refused, 900, "C:\\BIG.BIN", "/srv/files/big.bin", "over the download limit"},
        {FileResult::packed, 10, "C:\\OLD.TXT", "/srv/files/old.txt", ""},  // an archive never sent
        {FileResult::failed, 5, "A:\\TAGLIST.ZIP", "/var/tmp/node1/TAGLIST.ZIP", "sz exited with status 128"},
        {FileResult::packed, 20, "C:\\X.TXT", "/srv/files/x\n%.txt", ""},
        {FileResult::packed, 30, "C:\\Y.TXT", "/srv/files/y.txt", ""},
        {FileResult::sent, 40, "A:\\TAGLIST.ZIP", "/var/tmp/node1/TAGLIST.ZIP", ""},
        {FileResult::cancelled, 50, "C:\\C.TXT", "/srv/files/c.txt", "the session ended"},
        {FileResult::linked, 60, "C:\\D.TXT", "/srv/files/d.txt", ""},
    };
    for (const FileEvent& e : events)
        summary.note(e);
    EXPECT_EQ(summary.text(), "zmodem 100 /srv/files/a b.txt\n"
                              "zip 20 /srv/files/x%0A%25.txt\n"
                              "zip 30 /srv/files/y.txt\n"
                              "link 60 /srv/files/d.txt\n"
                              "total 4 210\n");
    EXPECT_EQ(DownloadSummary("copy").text(), "total 0 0\n");

    char name[] = "/tmp/varok-summary-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    fs::path dir = name;
    std::string error;
    ASSERT_TRUE(summary.write((dir / "varok.txt").string(), error)) << error;
    EXPECT_EQ(read_text(dir / "varok.txt"), summary.text());
    EXPECT_FALSE(fs::exists(dir / "varok.txt.new"));
    EXPECT_FALSE(summary.write((dir / "missing" / "varok.txt").string(), error));
    EXPECT_EQ(error, "--summary " + (dir / "missing" / "varok.txt").string() +
                         ": cannot write it: No such file or directory");
    fs::remove_all(dir);
}
