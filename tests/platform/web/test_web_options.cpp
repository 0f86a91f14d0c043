// The download server's settings: the door's settings file, its own
// section of it, and the command line over both.
#include "platform/web/web_options.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_helpers.h"

namespace fs = std::filesystem;

namespace {

struct Parsed {
    WebParse result;
    WebOptions options;
    std::string err;
};

Parsed parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "varok-web");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    Parsed p;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    p.result = parse_web_options(static_cast<int>(args.size()), argv.data(), p.options);
    testing::internal::GetCapturedStdout();
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

class WebOptionsTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        char name[] = "/tmp/varok-webopt-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string ini(const std::string& text)
    {
        write_text(dir / "varok.ini", text);
        return (dir / "varok.ini").string();
    }
};

TEST_F(WebOptionsTest, TheDoorsFileGivesDrivesHidingLogAndSpool)
{
    std::string path = ini("[varok]\ndrive = D=/srv/files\nhide = *.key\nlog = /var/log/varok.log\n"
                           "web-spool = /srv/spool\nmax-download = 10M\n"
                           "[varok-web]\nlisten = [::1]:9000\nmax-per-address = 4\nheader-size = 8K\n"
                           "downloads-per-ticket = 3\ntrusted-proxy = ::1\n");
    Parsed p = parse({"--config", path});
    ASSERT_EQ(p.result, WebParse::run) << p.err;
    EXPECT_EQ(p.options.drives, (std::vector<std::pair<char, std::string>>{{'D', "/srv/files"}}));
    EXPECT_EQ(p.options.hide, std::vector<std::string>{"*.key"});
    EXPECT_EQ(p.options.log_file, "/var/log/varok.log");
    EXPECT_EQ(p.options.spool, "/srv/spool");
    EXPECT_EQ(p.options.listen, "[::1]:9000");
    EXPECT_EQ(p.options.max_per_address, 4u);
    EXPECT_EQ(p.options.header_bytes, 8u << 10);
    EXPECT_EQ(p.options.downloads_per_ticket, 3u);
    EXPECT_EQ(p.options.max_connections, 1024u);
    EXPECT_EQ(p.options.trusted_proxy, "::1");

    p = parse({"--spool", "/other", "--config", path, "--max-per-address", "9"});
    ASSERT_EQ(p.result, WebParse::run) << p.err;
    EXPECT_EQ(p.options.spool, "/other");
    EXPECT_EQ(p.options.max_per_address, 9u);
}

TEST_F(WebOptionsTest, BadSettingsNameTheOptionOrTheLine)
{
    struct Case {
        std::vector<std::string> args;
        std::string file;
        const char* message;
    } cases[] = {
        {{"--listen", "8088"}, "", "varok-web: --listen: expected ADDR:PORT"},
        {{"--listen", "::1:8088"}, "", "varok-web: --listen: expected ADDR:PORT"},
        {{"--listen", "127.0.0.1:70000"}, "", "varok-web: --listen: expected ADDR:PORT"},
        {{"--max-connections", "0"}, "", "expected a whole number from 1 to 100000, not '0'"},
        {{"--header-size", "100"}, "", "expected a size from 1K to 1G"},
        {{"--bogus"}, "", "varok-web: unknown option --bogus"},
        {{"--trusted-proxy", "proxy.local"}, "", "--trusted-proxy: expected a numeric IPv4 or IPv6 address"},
        {{"/srv"}, "", "expected no folders here"},
        {{}, "[varok-web]\ncolour = blue\n", "line 2: unknown setting 'colour'"},
        {{}, "[varok-web]\nspool = /x\n", "line 2: 'spool' belongs in [varok]"},
        {{}, "[varok]\ncolour = blue\n", "line 2: unknown setting 'colour'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        if (!c.file.empty()) {
            args.push_back("--config");
            args.push_back(ini(c.file));
        }
        Parsed p = parse(args);
        EXPECT_EQ(p.result, WebParse::exit_usage) << c.message;
        EXPECT_NE(p.err.find(c.message), std::string::npos) << p.err;
    }
}

}  // namespace
