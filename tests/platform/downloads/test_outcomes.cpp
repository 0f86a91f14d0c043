// What a download command's standard error tells, and what becomes of each
// file from it: sz's words as this sz writes them, cut at any byte; the
// outcome of each file for each way a transfer ends; a command that writes
// more than a pipe holds is never held up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/downloads/child_errors.h"
#include "platform/downloads/outcomes.h"

namespace {

// sz -vv on a transfer whose second file the receiver cancelled: the
// retry follows the last progress line on the same line.
const std::string SZ_CANCELLED = "Sending: A.BIN\r\nBytes Sent:   1024/   3000   BPS:1000 ETA 00:00  \r"
                                 "Bytes Sent:   3000   BPS:1000                   \r\n"
                                 "Sending: B.BIN\r\nBytes Sent:   1024/   3000   BPS:1000     ETA 00:02  "
                                 "Retry 0: Got ZCAN\n\r\n\r\nTransfer incomplete\n";

// sz -vv with --escape against lrzsz's rz, which answered its ZSINIT twice:
// each file's data went, then sz offered it again and the receiver, which
// had it, skipped it. Its progress lines end in CR, and the skip follows the
// last of them on the same line. The third file shows its closing line.
const std::string SZ_OFFERED_TWICE =
    "Sending: A.BIN\n\rBytes Sent:   1024/   3000   BPS:4907     ETA 01:00  \rBytes Sent:      0/   "
    "3000   BPS:0        ETA 00:00  sz: skipped: 1/A.BIN\nSending: B.BIN\n\rBytes Sent:      0/      "
    "6   BPS:0        ETA 00:00  sz: skipped: 2/B.BIN\nSending: A (2).BIN\n\rBytes Sent:   2500   "
    "BPS:18355                           \nsz: skipped: 3/A (2).BIN\n\r\nTransfer complete\n";

ErrorReport fed(const std::string& text, size_t chunk)
{
    ErrorReport r;
    for (size_t i = 0; i < text.size(); i += chunk)
        error_report_feed(r, std::string_view(text).substr(i, chunk));
    error_report_finish(r);
    return r;
}

}  // namespace

TEST(ChildErrors, KeepTheFilesTheCancelAndTheLastWordsButNoProgress)
{
    for (size_t chunk : {size_t(1), size_t(7), SZ_CANCELLED.size()}) {
        ErrorReport r = fed(SZ_CANCELLED, chunk);
        ASSERT_EQ(r.events.size(), 2u) << chunk;
        EXPECT_EQ(r.events[0].name, "A.BIN");
        EXPECT_EQ(r.events[1].name, "B.BIN");
        EXPECT_TRUE(r.receiver_cancelled);
        EXPECT_EQ(r.summary, "Transfer incomplete");
        EXPECT_EQ(error_report_reason(r), "Retry 0: Got ZCAN");
    }
    ErrorReport skipped = fed("sz: skipped: C.TXT\nSending: D.TXT\nTransfer complete", 1000);
    ASSERT_EQ(skipped.events.size(), 2u);
    EXPECT_EQ(skipped.events[0].kind, ErrorReport::skipped);
    EXPECT_EQ(skipped.events[0].name, "C.TXT");
    EXPECT_FALSE(skipped.receiver_cancelled);
    EXPECT_EQ(error_report_reason(skipped), "Transfer complete");

    // The data asked for, the closing line's bytes, and a skip after
    // progress on its line.
    for (size_t chunk : {size_t(1), size_t(5), SZ_OFFERED_TWICE.size()}) {
        ErrorReport twice = fed(SZ_OFFERED_TWICE, chunk);
        ASSERT_EQ(twice.events.size(), 6u) << chunk;
        EXPECT_TRUE(twice.events[0].data_asked);
        EXPECT_FALSE(twice.events[0].completed);
        EXPECT_EQ(twice.events[1].kind, ErrorReport::skipped);
        EXPECT_EQ(twice.events[1].name, "1/A.BIN");
        EXPECT_EQ(twice.events[3].name, "2/B.BIN");
        EXPECT_TRUE(twice.events[4].completed);
        EXPECT_EQ(twice.events[4].bytes_sent, 2500u);
        EXPECT_EQ(twice.events[5].name, "3/A (2).BIN");
        EXPECT_EQ(error_report_reason(twice), "Transfer complete");
    }

    // A line without end is cut, not kept whole.
    ErrorReport flood = fed(std::string(100000, 'x'), 4096);
    EXPECT_EQ(flood.last_line.size(), ErrorReport::MAX_LINE);
}

// A command that writes far more than a pipe holds is read as it writes.
TEST(ChildErrors, AChattyCommandIsNeverHeldUp)
{
    ChildErrors errors;
    ASSERT_GE(errors.child_fd(), 0);
    std::string chatter;
    for (int i = 0; i < 30000; ++i)
        chatter += "Bytes Sent: " + std::to_string(i) + "/30000  BPS:1000 ETA 00:00  \r";
    chatter += "\nsz: cannot open 2/X.BIN: gone\nTransfer incomplete\n";
    ASSERT_GT(chatter.size(), size_t(1) << 20);
    fcntl(errors.child_fd(), F_SETFL, O_NONBLOCK);
    for (size_t done = 0; done < chatter.size();) {
        pollfd p = {errors.child_fd(), POLLOUT, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1) << "the pipe was not read for 5 s";
        ssize_t n = write(errors.child_fd(), chatter.data() + done, chatter.size() - done);
        ASSERT_GT(n, 0);
        done += size_t(n);
    }
    ErrorReport r = errors.finish();
    EXPECT_EQ(error_report_reason(r), "sz: cannot open 2/X.BIN: gone");
    EXPECT_TRUE(r.events.empty());
}

// Three files handed to sz (or to another command) as 1/A.BIN, 2/B.BIN and
// 3/A (2).BIN; what each came to for each way the transfer ended. sz
// announces a file by its name and a skip by its link, as this sz does.
TEST(Outcomes, EachFileFromHowTheCommandEnded)
{
    const std::vector<std::string> links = {"1/A.BIN", "2/B.BIN", "3/A (2).BIN"};
    struct Case {
        const char* name;
        bool sz;
        ChildResult result;
        std::string errors;
        std::vector<FileResult> results;
        std::vector<bool> counted;
        std::vector<std::string> reasons;
        bool escaped = false;  // sz escaped control characters
    } cases[] = {
        {"all sent",
         true,
         {ChildResult::exited, 0},
         "Sending: A.BIN\nSending: B.BIN\nSending: A (2).BIN\nTransfer complete\n",
         {FileResult::sent, FileResult::sent, FileResult::sent},
         {true, true, true},
         {"", "", ""}},
        {"skipped after its announcement, and in place of it",
         true,
         {ChildResult::exited, 0},
         "Sending: A.BIN\nsz: skipped: 1/A.BIN\nsz: skipped: 2/B.BIN\nSending: A (2).BIN\nTransfer "
         "complete\n",
         {FileResult::skipped, FileResult::skipped, FileResult::sent},
         {false, false, true},
         {"the receiver skipped it", "the receiver skipped it", ""}},
        {"skipped once its data went: sent and counted",
         true,
         {ChildResult::exited, 0},
         SZ_OFFERED_TWICE,
         {FileResult::sent, FileResult::sent, FileResult::sent},
         {true, true, true},
         {"sz called it skipped after its data went", "sz called it skipped after its data went",
          "sz called it skipped after its data went"}},
        {"the second fails",
         true,
         {ChildResult::exited, 128},
         "Sending: A.BIN\nSending: B.BIN\nRetry 0: Got TIMEOUT\nTransfer incomplete\n",
         {FileResult::sent, FileResult::failed, FileResult::failed},
         {true, true, false},
         {"", "sz exited with status 128: Retry 0: Got TIMEOUT",
          "not started: sz exited with status 128: Retry 0: Got TIMEOUT"}},
        {"the receiver cancels the third",
         true,
         {ChildResult::exited, 128},
         SZ_CANCELLED.substr(0, SZ_CANCELLED.find("Retry")) +
             "Sending: A (2).BIN\nRetry 0: Got ZCAN\nTransfer incomplete\n",
         {FileResult::sent, FileResult::sent, FileResult::cancelled},
         {true, true, true},
         {"", "", "the receiver cancelled it: Retry 0: Got ZCAN"}},
        // A connection that rewrites bytes makes rz give up in the first
        // file; with --zmodem-escape the same end is the caller's cancel.
        {"called off in the first file: the line rewrites bytes",
         true,
         {ChildResult::exited, 128},
         "Sending: A.BIN\nBytes Sent:   1024/   3000   BPS:1000     ETA 00:02  \rRetry 0: Got ZCAN\n"
         "Transfer incomplete\n",
         {FileResult::failed, FileResult::failed, FileResult::failed},
         {true, false, false},
         {std::string(REWRITTEN_REASON) + ": Retry 0: Got ZCAN",
          std::string("not started: ") + REWRITTEN_REASON + ": Retry 0: Got ZCAN",
          std::string("not started: ") + REWRITTEN_REASON + ": Retry 0: Got ZCAN"}},
        {"called off a megabyte into the first file: the caller's cancel",
         true,
         {ChildResult::exited, 128},
         "Sending: A.BIN\nBytes Sent:1048576/67108864   BPS:1000     ETA 00:02  \rRetry 0: Got ZCAN\n"
         "Transfer incomplete\n",
         {FileResult::cancelled, FileResult::cancelled, FileResult::cancelled},
         {true, false, false},
         {"the receiver cancelled it: Retry 0: Got ZCAN",
          "not started: the receiver cancelled it: Retry 0: Got ZCAN",
          "not started: the receiver cancelled it: Retry 0: Got ZCAN"}},
        {"called off in the first file under --zmodem-escape",
         true,
         {ChildResult::exited, 128},
         "Sending: A.BIN\nRetry 0: Got ZCAN\nTransfer incomplete\n",
         {FileResult::cancelled, FileResult::cancelled, FileResult::cancelled},
         {true, false, false},
         {"the receiver cancelled it: Retry 0: Got ZCAN",
          "not started: the receiver cancelled it: Retry 0: Got ZCAN",
          "not started: the receiver cancelled it: Retry 0: Got ZCAN"},
         true},
        {"stopped by the host in the first",
         true,
         {ChildResult::signalled, 15, true},
         "Sending: A.BIN\n",
         {FileResult::cancelled, FileResult::cancelled, FileResult::cancelled},
         {true, false, false},
         {"the session ended", "not started: the session ended", "not started: the session ended"}},
        {"sz fails before any file",
         true,
         {ChildResult::not_started, 2},
         "",
         {FileResult::failed, FileResult::failed, FileResult::failed},
         {false, false, false},
         {"not started: cannot run sz (No such file or directory)",
          "not started: cannot run sz (No such file or directory)",
          "not started: cannot run sz (No such file or directory)"}},
        {"another command fails: every file may have gone",
         false,
         {ChildResult::exited, 1},
         "upload.sh: link down\n",
         {FileResult::failed, FileResult::failed, FileResult::failed},
         {true, true, true},
         {"upload.sh exited with status 1: upload.sh: link down",
          "upload.sh exited with status 1: upload.sh: link down",
          "upload.sh exited with status 1: upload.sh: link down"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Outgoing> files(3);
        std::vector<Outgoing*> given = {&files[0], &files[1], &files[2]};
        settle_command(given, links, c.sz, c.sz ? "/usr/bin/sz" : "/usr/local/bin/upload.sh", c.result,
                       fed(c.errors, 1000), c.escaped);
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(file_result_word(files[i].result), std::string(file_result_word(c.results[i]))) << i;
            EXPECT_EQ(files[i].started, c.counted[i]) << i;
            EXPECT_EQ(files[i].reason, c.reasons[i]) << i;
        }
    }
}

// Where the receiver had sz continue, from sz's first position shown for
// each file (as this sz writes it, before each block but the first of a
// file sent whole), and the charge for only what went: the log's
// resumed_from and the allowance agree.
TEST(Outcomes, AContinuedFileIsChargedForWhatWent)
{
    const std::string sz =
        "Sending: A.BIN\n\rBytes Sent:   1024/2000000   BPS:2192428  ETA 00:00  \r"
        "Bytes Sent:  27648/2000000   BPS:43875942 ETA 00:00  \rBytes Sent:2000000   BPS:9000   \n"
        "Sending: B.BIN\n\rBytes Sent: 999424/2000000   BPS:424194300 ETA 00:00  \r"
        "Bytes Sent:1008640/2000000   BPS:424194300 ETA 00:00  \rBytes Sent:2000000   BPS:9000   \n"
        "\nTransfer complete\n";
    std::vector<Outgoing> files(2);
    for (Outgoing& f : files)
        f.bytes = f.charge = 2000000;
    std::vector<Outgoing*> given = {&files[0], &files[1]};
    settle_command(given, {"1/A.BIN", "2/B.BIN"}, true, "sz", {ChildResult::exited, 0}, fed(sz, 3));
    EXPECT_EQ(files[0].resumed_from, 0u);
    EXPECT_EQ(files[1].resumed_from, 999424u);

    DownloadAllowance allowance;
    std::vector<FileEvent> logged;
    MenuServices s;
    s.allowance = &allowance;
    s.log_file = [&](const FileEvent& e) { logged.push_back(e); };
    record_outcomes(s, files);
    EXPECT_EQ(allowance.taken, 2000000u + (2000000u - 999424u));
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1].resumed_from, 999424u);
}
