// The command line and the --config file, as tables of good and bad input.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/door/options.h"

namespace {

struct Parsed {
    ParseResult result;
    Options options;
    std::string out;
    std::string err;
};

Parsed parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "varok");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    Parsed p;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    p.result = parse_options(static_cast<int>(args.size()), argv.data(), p.options);
    p.out = testing::internal::GetCapturedStdout();
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

// Sets LC_ALL for one test and puts the old value back.
class Locale {
public:
    explicit Locale(const char* value)
    {
        if (const char* old = getenv("LC_ALL"))
            old_ = old, had_ = true;
        setenv("LC_ALL", value, 1);
    }
    ~Locale() { had_ ? setenv("LC_ALL", old_.c_str(), 1) : unsetenv("LC_ALL"); }

private:
    std::string old_;
    bool had_ = false;
};

using Drives = std::vector<std::pair<char, std::string>>;

std::string cwd()
{
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : "";
}

TEST(Options, DrivesFromFoldersAndLetters)
{
    struct Case {
        std::vector<std::string> args;
        Drives drives;
    } cases[] = {
        {{}, {}},
        {{"a", "b"}, {{'C', "a"}, {'D', "b"}}},
        {{"--drive", "e=x", "a", "b"}, {{'C', "a"}, {'D', "b"}, {'E', "x"}}},
        {{"--drive", "C=x", "a"}, {{'C', "x"}, {'D', "a"}}},
        {{"--drive=Z=/srv/z"}, {{'Z', "/srv/z"}}},
        {{"a", "--arrow-keys", "b"}, {{'C', "a"}, {'D', "b"}}},
        {{"--", "--odd"}, {{'C', "--odd"}}},
    };
    Locale locale("C");
    for (const auto& c : cases) {
        Parsed p = parse(c.args);
        ASSERT_EQ(p.result, ParseResult::run) << p.err;
        EXPECT_EQ(p.options.drives, c.drives) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(p.err, "");
    }
}

TEST(Options, SettingsAreStored)
{
    Locale locale("C");
    Parsed p =
        parse({"--work", "w", "--charset", "UTF8", "--stdio", "--door32", "/bbs/door32.sys",
               "--download-command", "sz -b", "--download-dir", "dl", "--program", "comp.bat=/usr/bin/pack",
               "--time-left", "30", "--arrow-keys", "--plain-ansi", "--view-index-limit", "64M"});
    ASSERT_EQ(p.result, ParseResult::run) << p.err;
    const Options& o = p.options;
    EXPECT_EQ(o.work_dir, cwd() + "/w");
    EXPECT_EQ(o.download_dir, cwd() + "/dl");
    EXPECT_EQ(o.start_dir, cwd());
    EXPECT_EQ(o.charset, Charset::utf8);
    EXPECT_TRUE(o.stdio);
    EXPECT_TRUE(o.door_mode());
    EXPECT_EQ(o.door32_file, "/bbs/door32.sys");
    EXPECT_EQ(o.download_command, "sz -b");
    EXPECT_EQ(o.programs.at("COMP.BAT"), "/usr/bin/pack");
    EXPECT_EQ(o.time_left_minutes, 30);
    EXPECT_TRUE(o.time_left_given);
    EXPECT_TRUE(o.arrow_keys);
    EXPECT_TRUE(o.plain_ansi);

    Parsed limits = parse({"--log", "node.log", "--hide", "*.exe", "--hide", "private", "--browse-only",
                           "--max-download", "50M", "--zmodem-escape"});
    ASSERT_EQ(limits.result, ParseResult::run) << limits.err;
    EXPECT_EQ(limits.options.log_file, cwd() + "/node.log");
    EXPECT_EQ(limits.options.hide, (std::vector<std::string>{"*.exe", "private"}));
    EXPECT_TRUE(limits.options.browse_only);
    EXPECT_EQ(limits.options.max_download, 50 << 20);
    EXPECT_TRUE(limits.options.zmodem_escape);
    EXPECT_EQ(parse({"--node", "12"}).options.node, 12);
    EXPECT_EQ(parse({}).options.node, 0);
    EXPECT_EQ(parse({"--state", "st"}).options.state_dir, cwd() + "/st");
    Parsed daily = parse({"--daily-max-download", "2G", "--daily-max-files", "100"});
    EXPECT_EQ(daily.options.daily_max_download, int64_t{2} << 30);
    EXPECT_EQ(daily.options.daily_max_files, 100);
    EXPECT_EQ(parse({}).options.daily_max_files, -1);
    Parsed levels = parse({"--see-level", "20:private", "--see-level", "50:/srv/sysop", "--download-level",
                           "10:/srv/new:files"});
    EXPECT_EQ(levels.options.see_levels,
              (std::vector<std::pair<int, std::string>>{{20, cwd() + "/private"}, {50, "/srv/sysop"}}));
    EXPECT_EQ(levels.options.download_levels,
              (std::vector<std::pair<int, std::string>>{{10, "/srv/new:files"}}));
    EXPECT_EQ(parse({}).options.state_dir, "/var/lib/varok");
    EXPECT_EQ(parse({}).options.max_download, -1);
    EXPECT_FALSE(parse({}).options.zmodem_escape);
    // The shared work folder and the line after a transfer.
    Parsed transfers = parse({"--work-reserve", "2G", "--stall-timeout", "30", "--frame-quiet", "4"});
    ASSERT_EQ(transfers.result, ParseResult::run) << transfers.err;
    EXPECT_EQ(transfers.options.work_reserve, int64_t(2) << 30);
    EXPECT_EQ(transfers.options.stall_timeout_seconds, 30);
    EXPECT_EQ(transfers.options.frame_quiet_seconds, 4);
    EXPECT_EQ(parse({}).options.work_reserve, -1);
    EXPECT_EQ(parse({}).options.stall_timeout_seconds, 60);
    EXPECT_EQ(parse({}).options.frame_quiet_seconds, 10);
    // The files list: an 8.3 name, kept upper case, or none.
    EXPECT_EQ(parse({}).options.files_list, "ALLFILES.TXT");
    EXPECT_EQ(parse({"--files-list", "index.lst"}).options.files_list, "INDEX.LST");
    EXPECT_EQ(parse({"--files-list", "FILES"}).options.files_list, "FILES");
    EXPECT_EQ(parse({"--files-list", "None"}).options.files_list, "");

    // Links: off without a URL; with one, the caller is asked, for a day.
    EXPECT_EQ(parse({}).options.download_by, DownloadBy::zmodem);
    Parsed links =
        parse({"--web-url", "https://bbs.example.org/files", "--web-spool", "spool", "--web-expiry", "90m"});
    ASSERT_EQ(links.result, ParseResult::run) << links.err;
    EXPECT_EQ(links.options.web_url, "https://bbs.example.org/files/");
    EXPECT_EQ(links.options.web_spool, cwd() + "/spool");
    EXPECT_EQ(links.options.web_expiry_seconds, 90 * 60);
    EXPECT_EQ(links.options.download_by, DownloadBy::ask);
    EXPECT_EQ(parse({"--web-url", "http://h/"}).options.web_expiry_seconds, 24 * 3600);
    EXPECT_EQ(parse({"--web-url", "http://h/", "--download-by", "link"}).options.download_by,
              DownloadBy::link);
    EXPECT_EQ(parse({"--web-url", "http://h/", "--download-by", "zmodem"}).options.download_by,
              DownloadBy::zmodem);

    // Sizes: a plain number is bytes; K, M and G are powers of 1024.
    struct Size {
        const char* text;
        int64_t bytes;
    } sizes[] = {
        {"0", 0}, {"123456", 123456}, {"50K", 50 << 10}, {"50k", 50 << 10}, {"2G", int64_t(2) << 30}};
    for (const Size& size : sizes) {
        Parsed sized = parse({"--max-download", size.text});
        ASSERT_EQ(sized.result, ParseResult::run) << sized.err;
        EXPECT_EQ(sized.options.max_download, size.bytes) << size.text;
    }
    EXPECT_EQ(o.view_index_limit, int64_t{64} << 20);
    EXPECT_EQ(parse({}).options.view_index_limit, 0) << "the automatic bound";

    // No limit, given on the command line, overrides a drop file's minutes.
    Parsed unlimited = parse({"--time-left", "-1"});
    ASSERT_EQ(unlimited.result, ParseResult::run) << unlimited.err;
    EXPECT_EQ(unlimited.options.time_left_minutes, -1);
    EXPECT_TRUE(unlimited.options.time_left_given);
    EXPECT_FALSE(parse({}).options.time_left_given);
}

TEST(Options, HelpAndVersion)
{
    Parsed p = parse({"--version"});
    EXPECT_EQ(p.result, ParseResult::exit_ok);
    EXPECT_EQ(p.out, "varok 1.0\n");
    for (const char* help : {"-h", "--help"}) {
        p = parse({help});
        EXPECT_EQ(p.result, ParseResult::exit_ok) << help;
        EXPECT_NE(p.out.find("usage: varok [OPTIONS] [DIR...]"), std::string::npos);
        EXPECT_NE(p.out.find("--drive L=DIR"), std::string::npos);
    }
}

TEST(Options, BadCommandLinesNameTheOption)
{
    std::vector<std::string> many;
    for (int i = 0; i < 25; ++i)
        many.push_back("d" + std::to_string(i));
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--bogus"}, "varok: unknown option --bogus"},
        {{"-x"}, "varok: unknown option -x"},
        {{"--work"}, "varok: --work: expected a value"},
        {{"--stdio=1"}, "varok: --stdio: expected no value"},
        {{"--work="}, "varok: --work: expected a folder"},
        {{"--charset", "latin1"}, "varok: --charset: expected auto, cp437 or utf8, not 'latin1'"},
        {{"--drive", "A=x"}, "varok: --drive: drives A: and B: cannot be mapped"},
        {{"--drive", "b=x"}, "drives A: and B: cannot be mapped"},
        {{"--drive", "1=x"}, "expected a drive letter C to Z, not '1'"},
        {{"--drive", "C"}, "varok: --drive: expected L=DIR"},
        {{"--drive", "CD=x"}, "expected L=DIR"},
        {{"--drive", "C="}, "expected L=DIR"},
        {{"--drive", "C=x", "--drive", "c=y"}, "drive C: is given twice"},
        {{"--time-left", "ten"}, "varok: --time-left: expected a whole number"},
        {{"--time-left", "0"}, "--time-left: expected a whole number"},
        {{"--time-left", "5m"}, "--time-left: expected a whole number"},
        {{"--time-left", "-2"}, "--time-left: expected a whole number"},
        {{"--view-index-limit", "12X"}, "varok: --view-index-limit: expected a size"},
        {{"--view-index-limit", "4"},
         "--view-index-limit: expected a size in bytes such as 500000, 50K, 50M or 2G, at least 8"},
        {{"--view-index-limit", "1048577G"}, "--view-index-limit: expected a size"},
        {{"--program", "=x"}, "varok: --program: expected NAME=CMD"},
        {{"--program", "COMP.BAT"}, "--program: expected NAME=CMD"},
        {{"--program", "A B=x"}, "--program: expected a program name without spaces"},
        {{"--max-download", "lots"}, "varok: --max-download: expected a size in bytes"},
        {{"--max-download", "5T"}, "--max-download: expected a size in bytes"},
        {{"--max-download", "-1"}, "--max-download: expected a size in bytes"},
        {{"--max-download", "K"}, "--max-download: expected a size in bytes"},
        {{"--max-download", "99999999999G"}, "--max-download: expected a size in bytes"},
        {{"--daily-max-download", "lots"}, "--daily-max-download: expected a size in bytes"},
        {{"--daily-max-files", "2K"}, "--daily-max-files: expected a whole number of files from 0"},
        {{"--daily-max-files", "-1"}, "--daily-max-files: expected a whole number of files from 0"},
        {{"--see-level", "/srv/private"}, "--see-level: expected LEVEL:DIR with a level from 0 to 65535"},
        {{"--download-level", "high:/srv"}, "--download-level: expected LEVEL:DIR with a level from 0"},
        {{"--see-level", "20:"}, "--see-level: expected LEVEL:DIR"},
        {{"--hide", "docs/*.txt"}, "varok: --hide: expected a pattern for one file or folder name"},
        {{"--files-list", "all files.txt"},
         "varok: --files-list: expected a DOS 8.3 name such as ALLFILES.TXT"},
        {{"--files-list", "ALLFILES.TEXT"}, "--files-list: expected a DOS 8.3 name"},
        {{"--files-list", "A.B.C"}, "--files-list: expected a DOS 8.3 name"},
        {{"--files-list", "X."}, "--files-list: expected a DOS 8.3 name"},
        {{"--log="}, "varok: --log: expected a file"},
        {{"--stall-timeout", "2"},
         "varok: --stall-timeout: expected a whole number of seconds from 5 to 86400"},
        {{"--frame-quiet", "0"}, "varok: --frame-quiet: expected a whole number of seconds from 1 to 3600"},
        {{"--work-reserve", "lots"}, "varok: --work-reserve: expected a size in bytes"},
        {{"--web-url", "bbs.example.org"}, "varok: --web-url: expected an http or https URL"},
        {{"--web-url", "https://"}, "--web-url: expected an http or https URL"},
        {{"--web-url", "https://h/a b"}, "--web-url: expected an http or https URL"},
        {{"--web-url", "https://h/?x=1"}, "--web-url: expected an http or https URL"},
        {{"--web-url", "https://h/\x1b[2J"}, "--web-url: expected an http or https URL"},
        {{"--web-expiry", "24"}, "varok: --web-expiry: expected a duration from 1m to 30d"},
        {{"--web-expiry", "30s"}, "--web-expiry: expected a duration"},
        {{"--web-expiry", "31d"}, "--web-expiry: expected a duration"},
        {{"--web-expiry", "99999999999999999d"}, "--web-expiry: expected a duration"},
        {{"--download-by", "fax"}, "varok: --download-by: expected ask, zmodem or link, not 'fax'"},
        {{"--download-by", "link"}, "varok: --download-by link: expected --web-url too"},
        {{"--node", "x"}, "varok: --node: expected a node number from 1 to 65535, not 'x'"},
        {{"--node", "65536"}, "varok: --node: expected a node number from 1 to 65535"},
        {{"--browse-only=yes"}, "varok: --browse-only: expected no value"},
        {{"--stdio", "--telnet"}, "not both"},
        {{"--door32", "a", "--dropfile", "b"}, "not both"},
        {{"--config", "/nonexistent/varok.ini"}, "varok: --config /nonexistent/varok.ini: cannot open"},
        {many, "varok: too many folders"},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.args);
        EXPECT_EQ(p.result, ParseResult::exit_usage) << c.args[0];
        EXPECT_NE(p.err.find(c.message), std::string::npos) << c.args[0] << ": " << p.err;
    }
}

// An INI file in a temporary folder, removed afterwards.
class ConfigFile {
public:
    explicit ConfigFile(const std::string& text)
    {
        char dir[] = "/tmp/varok-options-XXXXXX";
        dir_ = mkdtemp(dir);
        path_ = dir_ + "/varok.ini";
        std::ofstream(path_) << text;
    }
    ~ConfigFile()
    {
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
};

// By default the terminal is asked, with the locale's charset as the local
// fallback, and cursor keys are translated; --classic means CP437 and keys
// as typed, unless a setting of its own says otherwise.
TEST(Options, TheCallersTerminalByDefaultAndUnderClassic)
{
    constexpr std::optional<Charset> AUTO;
    struct Case {
        const char* locale;
        std::vector<std::string> args;
        std::optional<Charset> charset;
        Charset fallback;
        bool arrow_keys;
    } cases[] = {
        {"C", {}, AUTO, Charset::cp437, true},
        {"C.UTF-8", {}, AUTO, Charset::utf8, true},
        {"C.UTF-8", {"--stdio"}, AUTO, Charset::cp437, true},
        {"C.UTF-8", {"--telnet", "--charset", "auto"}, AUTO, Charset::cp437, true},
        {"C.UTF-8", {"--charset", "cp437"}, Charset::cp437, Charset::cp437, true},
        {"C", {"--stdio", "--charset=utf-8"}, Charset::utf8, Charset::cp437, true},
        {"C.UTF-8", {"--classic"}, Charset::cp437, Charset::cp437, false},
        {"C.UTF-8", {"--classic", "--charset", "utf8", "--arrow-keys"}, Charset::utf8, Charset::cp437, true},
        {"C.UTF-8", {"--classic", "--charset", "auto"}, AUTO, Charset::utf8, false},
    };
    for (const auto& c : cases) {
        Locale locale(c.locale);
        Parsed p = parse(c.args);
        std::string name = std::string(c.locale) + (c.args.empty() ? "" : " " + c.args[0]);
        ASSERT_EQ(p.result, ParseResult::run) << p.err;
        EXPECT_EQ(p.options.charset, c.charset) << name;
        if (!c.charset) {
            EXPECT_EQ(p.options.charset_fallback, c.fallback) << name;
        }
        EXPECT_EQ(p.options.arrow_keys, c.arrow_keys) << name;
    }
    ConfigFile ini("arrow-keys = no\n");
    EXPECT_FALSE(parse({"--config", ini.path()}).options.arrow_keys);
}

TEST(Options, ConfigFileGivesTheSameSettings)
{
    Locale locale("C");
    ConfigFile ini("; the sysop's settings\n"
                   "[varok]\n"
                   "charset = utf8\n"
                   "arrow-keys = yes\n"
                   "plain-ansi = on\n"
                   "stdio = no\n"
                   "drive = D = /srv/files\n"
                   "drive = e=/srv/more\n"
                   "program = comp.bat = /usr/local/bin/pack\n"
                   "time-left = 45\n"
                   "view-index-limit = 512k\n"
                   "work = /var/lib/varok/node1\n"
                   "state = /srv/varok-state\n"
                   "hide = *.exe\n"
                   "hide = private\n"
                   "browse-only = yes\n"
                   "zmodem-escape = yes\n"
                   "web-spool = /srv/spool\n"
                   "[varok-web]\n"
                   "max-connections = the download server's, passed over\n");
    Parsed p = parse({"--config", ini.path()});
    ASSERT_EQ(p.result, ParseResult::run) << p.err;
    EXPECT_EQ(p.options.charset, Charset::utf8);
    EXPECT_TRUE(p.options.arrow_keys);
    EXPECT_TRUE(p.options.plain_ansi);
    EXPECT_FALSE(p.options.stdio);
    EXPECT_EQ(p.options.drives, (Drives{{'D', "/srv/files"}, {'E', "/srv/more"}}));
    EXPECT_EQ(p.options.programs.at("COMP.BAT"), "/usr/local/bin/pack");
    EXPECT_EQ(p.options.time_left_minutes, 45);
    EXPECT_EQ(p.options.view_index_limit, 512 << 10);
    EXPECT_EQ(p.options.work_dir, "/var/lib/varok/node1");
    EXPECT_EQ(p.options.state_dir, "/srv/varok-state");
    EXPECT_EQ(p.options.hide, (std::vector<std::string>{"*.exe", "private"}));
    EXPECT_TRUE(p.options.browse_only);
    EXPECT_TRUE(p.options.zmodem_escape);
    EXPECT_EQ(p.options.web_spool, "/srv/spool");

    // The command line overrides the file, wherever --config stands; names
    // to hide add to the file's.
    p = parse(
        {"--charset", "cp437", "x", "--program", "COMP.BAT=zip", "--config", ini.path(), "--hide", "*.bak"});
    ASSERT_EQ(p.result, ParseResult::run) << p.err;
    EXPECT_EQ(p.options.charset, Charset::cp437);
    EXPECT_EQ(p.options.drives, (Drives{{'C', "x"}}));
    EXPECT_EQ(p.options.programs.at("COMP.BAT"), "zip");
    EXPECT_TRUE(p.options.arrow_keys);
    EXPECT_EQ(p.options.hide, (std::vector<std::string>{"*.exe", "private", "*.bak"}));
}

TEST(Options, BadConfigFilesNameTheLine)
{
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"charset = utf8\ncolour = blue\n", "line 2: unknown setting 'colour'"},
        {"stdio = maybe\n", "line 1: expected yes or no, not 'maybe'"},
        {"arrow-keys =\n", "line 1: expected yes or no"},
        {"[other]\nstdio = yes\n", "line 1: unknown section [other]"},
        {"stdio = yes\n[other]\n", "line 2: unknown section [other]"},
        {"node = 0\n", "line 1: expected a node number from 1 to 65535, not '0'"},
        {"drive = A=/x\n", "line 1: drives A: and B: cannot be mapped"},
        {"config = other.ini\n", "line 1: a configuration file cannot name another"},
        {"just words\n", "line 1: expected 'name = value'"},
        {"time-left = -3\nbogus = 1\n", "line 1: expected a whole number"},
    };
    for (const auto& c : cases) {
        ConfigFile ini(c.text);
        Parsed p = parse({"--config", ini.path()});
        EXPECT_EQ(p.result, ParseResult::exit_usage) << c.text;
        EXPECT_NE(p.err.find("varok: " + ini.path() + " " + c.message), std::string::npos)
            << c.text << ": " << p.err;
    }
}

// The work folder, the log and the drives are checked only when the session
// starts; a problem with one the settings file gave names the file and its
// line, as every other setting's does, and one the command line gave names
// the option.
TEST(Options, SettingsCheckedLaterNameTheirLine)
{
    ConfigFile ini("[varok]\nnode = 4\nwork = /proc/no/work\nlog = /proc/no/x.log\ndrive = D=/proc/no/d\n");
    Parsed p = parse({"--config", ini.path()});
    ASSERT_EQ(p.result, ParseResult::run) << p.err;
    EXPECT_EQ(p.options.node, 4);
    EXPECT_EQ(setting_origin(p.options, "work"), ini.path() + " line 3: ");
    EXPECT_EQ(setting_origin(p.options, "log"), ini.path() + " line 4: ");
    EXPECT_EQ(setting_origin(p.options, "drive D"), ini.path() + " line 5: ");
    p = parse({"--config", ini.path(), "--work", "/w", "C=/x"});
    EXPECT_EQ(setting_origin(p.options, "work"), "");
    EXPECT_EQ(setting_origin(p.options, "drive D"), "");

    struct Case {
        std::string settings;
        std::string message;
    } cases[] = {
        {"work = /proc/no/work\n", "work = /proc/no/work: its parent folder /proc/no does not exist"},
        {"log = /proc/no/x.log\n", "log = /proc/no/x.log: cannot open it: "},
        {"drive = D=/proc/no/d\n", "drive D: /proc/no/d: "},
    };
    for (const Case& c : cases) {
        ConfigFile one("[varok]\n" + c.settings);
        std::string command =
            std::string(VAROK_BINARY) + " --config " + one.path() + " --stdio 2>&1 </dev/null";
        FILE* run = popen(command.c_str(), "r");
        ASSERT_NE(run, nullptr);
        std::string out;
        char buf[512];
        while (std::fgets(buf, sizeof buf, run))
            out += buf;
        EXPECT_EQ(WEXITSTATUS(pclose(run)), 2) << out;
        EXPECT_EQ(out.rfind("varok: " + one.path() + " line 2: " + c.message, 0), 0u) << out;
    }
}

// The sample settings file that is installed beside the documentation
// parses, and so does each setting it shows commented out, on its own.
TEST(Options, TheSampleConfigurationParses)
{
    Locale locale("C");
    const std::string sample = std::string(VAROK_SOURCE_DIR) + "/docs/varok.ini";
    Parsed p = parse({"--config", sample});
    ASSERT_EQ(p.result, ParseResult::run) << p.err;
    EXPECT_EQ(p.options.drives, (Drives{{'C', "/srv/files"}}));
    EXPECT_EQ(p.options.hide, std::vector<std::string>{"*.bak"});

    std::ifstream in(sample);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::regex commented("^; ([a-z0-9-]+) = .*$");
    size_t tried = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!std::regex_match(line, commented))
            continue;
        std::string one = text;
        one.replace(one.find(line), line.size(), line.substr(2));
        ConfigFile ini(one);
        Parsed q = parse({"--config", ini.path()});
        EXPECT_EQ(q.result, ParseResult::run) << line << ": " << q.err;
        ++tried;
    }
    EXPECT_GE(tried, 15u);
}

}  // namespace
