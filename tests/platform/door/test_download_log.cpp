// The download log: how a value is escaped, what a line looks like, and
// that processes appending to one log at once leave whole lines only.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "file_helpers.h"
#include "platform/door/download_log.h"

namespace fs = std::filesystem;

namespace {

class DownloadLogTest : public ::testing::Test {
protected:
    fs::path dir;
    fs::path path;

    void SetUp() override
    {
        char name[] = "/tmp/varok-log-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        path = dir / "downloads.log";
    }
    void TearDown() override { fs::remove_all(dir); }
};

const std::string TIME = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}";

}  // namespace

// Printable text and UTF-8 stay as they are; what could end a line, drive
// a terminal, pass for the end of the value or hide bytes is %XX, so that
// percent-decoding gives the bytes back.
TEST(DownloadLogQuoting, EscapesWhatCouldMisleadAndKeepsTheRest)
{
    struct Case {
        std::string text;
        const char* quoted;
    } cases[] = {
        {"John Doe", "\"John Doe\""},
        {"C:\\DOCS\\README.TXT", "\"C:\\DOCS\\README.TXT\""},
        {"", "\"\""},
        {"say \"hi\" 100%", "\"say %22hi%22 100%25\""},
        {"line\nbreak\r\x1b[2J\x18\x7f", "\"line%0Abreak%0D%1B[2J%18%7F\""},
        {"J\xc3\xb6rg M\xc3\xbcller \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"J\xc3\xb6rg M\xc3\xbcller \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"J\x94rg", "\"J%94rg\""},  // CP437, as BBS drop files often are
        {"\xc2\x9b"
         "2J",
         "\"%C2%9B2J\""},                                                   // C1 CSI as UTF-8
        {"\xc0\xaf \xed\xa0\x80 \xe2\x82", "\"%C0%AF %ED%A0%80 %E2%82\""},  // overlong, surrogate, cut short
    };
    for (const Case& c : cases)
        EXPECT_EQ(log_quoted(c.text), c.quoted) << c.text;
}

// Every line names the node, the session, the pid and the caller's alias,
// then the event and its fields.
TEST_F(DownloadLogTest, LinesNameTheNodeTheEventAndItsFields)
{
    std::string error;
    DownloadLog log;
    ASSERT_TRUE(log.open(path.string(), error)) << error;
    log.set_node(7);
    log.set_alias("ada \"the first\"");
    log.session_start("Ada Lovelace", "socket-telnet");
    log.file({FileResult::sent, 1234, "C:\\A.TXT", "/srv/files/a.txt", ""});
    log.file({FileResult::failed, 0, "C:\\GONE.TXT", "", "not found"});
    log.file({FileResult::sent, 4096, "C:\\B.BIN", "/srv/files/b.bin", "", 2048});
    log.session_end("time-up", "");
    log.session_end("error", "telnet: \"COMPRESS2\"");
    std::string pid = std::to_string(getpid());
    std::vector<std::string> expected = {
        "start name=\"Ada Lovelace\" connection=socket-telnet",
        "file result=sent bytes=1234 dos=\"C:\\\\A\\.TXT\" path=\"/srv/files/a\\.txt\"",
        "file result=failed bytes=0 dos=\"C:\\\\GONE\\.TXT\" path=\"\" reason=\"not found\"",
        "file result=sent bytes=4096 resumed_from=2048 dos=\"C:\\\\B\\.BIN\" path=\"/srv/files/b\\.bin\"",
        "end reason=time-up",
        "end reason=error detail=\"telnet: %22COMPRESS2%22\"",
    };
    std::vector<std::string> lines = lines_of(read_text(path));
    ASSERT_EQ(lines.size(), expected.size()) << read_text(path);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i],
                                     std::regex(TIME + " node=7 session=" + log.session_id() + " pid=" + pid +
                                                " alias=\"ada %22the first%22\" " + expected[i])))
            << lines[i];
    }
    EXPECT_TRUE(std::regex_match(log.session_id(), std::regex("[0-9a-f]{16}"))) << log.session_id();

    // A second log on the same file appends, as another session; one that
    // cannot be opened says why.
    DownloadLog again;
    EXPECT_NE(again.session_id(), log.session_id());
    ASSERT_TRUE(again.open(path.string(), error)) << error;
    again.session_end("left", "");
    EXPECT_EQ(lines_of(read_text(path)).size(), expected.size() + 1);
    EXPECT_FALSE(again.open((dir / "none/x.log").string(), error));
    EXPECT_NE(error.find("--log " + (dir / "none/x.log").string() + ": cannot open it:"), std::string::npos);
}

// The download server's lines speak for the ticket's session, say how the
// file left, to where, and which bytes of it; a session that is not hex
// cannot pass for another field.
TEST_F(DownloadLogTest, WebLinesCarryTheTicketsSessionTheWayAndTheAddress)
{
    std::string error;
    DownloadLog log;
    ASSERT_TRUE(log.open(path.string(), error)) << error;
    FileEvent e{FileResult::partial, 500, "C:\\A.TXT", "/srv/a.txt", ""};
    FileWay way{"web", "2001:db8::1", "500-999"};
    log.set_session("0123456789abcdef");
    log.file(e, way);
    log.set_session("x alias=\"root\"");
    e.result = FileResult::refused;
    e.reason = "changed";
    way.range.clear();
    e.bytes = 0;
    log.file(e, way);
    std::vector<std::string> lines = lines_of(read_text(path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" session=0123456789abcdef "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" file result=partial bytes=500 dos=\"C:\\A.TXT\" path=\"/srv/a.txt\" via=web "
                            "remote=\"2001:db8::1\" range=500-999"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(" session=- "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(" result=refused bytes=0 "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(" reason=\"changed\" via=web remote="), std::string::npos) << lines[1];
}

// Nodes share a log: four processes each append many long lines at once,
// and every line arrives whole, none cut into by another.
TEST_F(DownloadLogTest, NodesAppendingAtOnceLeaveWholeLines)
{
    constexpr int NODES = 4;
    constexpr int LINES = 400;
    std::vector<pid_t> children;
    for (int node = 1; node <= NODES; ++node) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            DownloadLog log;
            std::string error;
            if (!log.open(path.string(), error))
                _exit(1);
            log.set_node(node);
            std::string real = "/srv/" + std::string(3000, char('a' + node));
            for (int i = 0; i < LINES; ++i)
                log.file({FileResult::sent, uint64_t(i), "C:\\F.BIN", real, ""});
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<std::string> lines = lines_of(read_text(path));
    ASSERT_EQ(lines.size(), size_t(NODES * LINES));
    std::vector<int> per_node(NODES + 1, 0);
    const std::regex head(
        TIME + " node=([0-9]) session=[0-9a-f]{16} pid=[0-9]+ alias=\"\" file result=sent bytes=[0-9]+ "
               "dos=\"C:\\\\F\\.BIN\" path=\"");
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, head, std::regex_constants::match_continuous))
            << line.substr(0, 200);
        int node = std::stoi(m[1]);
        ASSERT_TRUE(node >= 1 && node <= NODES);
        EXPECT_EQ(m.suffix().str(), "/srv/" + std::string(3000, char('a' + node)) + "\"");
        ++per_node[node];
    }
    for (int node = 1; node <= NODES; ++node)
        EXPECT_EQ(per_node[node], LINES);
}
