// The fixture of the menu functions' tests: real folders, drive C: and D:
// are folders, A: is the work folder, and the DOS view is a plain mapping
// (plus aliases for names that are not 8.3). Child programs are small shell
// scripts that record what they were given.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "file_helpers.h"
#include "platform.h"
#include "platform/downloads/child_process.h"
#include "platform/downloads/listed_files.h"
#include "platform/downloads/local_copy.h"
#include "platform/downloads/menu_functions.h"
#include "platform/downloads/zip_packer.h"
#include "platform/files/dosfs.h"
#include "processes.h"

namespace fs = std::filesystem;

inline bool is_printable(const std::string& text)
{
    for (unsigned char c : text) {
        if (c < 32 || c > 126)
            return false;
    }
    return true;
}

// Calls menu_kill_child if the work has not ended within a generous time,
// so a broken transfer fails the test instead of hanging it.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock lock(mutex_);
              if (!done_cv_.wait_for(lock, limit, [this] { return done_; }))
                  menu_kill_child();
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
};

class MenuTest : public ::testing::Test {
protected:
    fs::path root;
    fs::path work;
    fs::path downloads;
    DownloadSettings settings;
    std::vector<std::string> said;
    std::vector<std::string> shown;           // lines that stay only until the next
    std::map<std::string, fs::path> aliases;  // DOS path -> real file
    ChildIo io{-1, -1};
    int hand_overs = 0;
    int take_backs = 0;
    MenuServices services;

    void SetUp() override
    {
        char name[] = "/tmp/varok-menu-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
        work = root / "work";
        downloads = root / "home" / "Downloads";
        for (const char* dir : {"C", "D", "work", "home/Downloads"})
            fs::create_directories(root / dir);
        settings.start_dir = root.string();
        io = {open("/dev/null", O_RDONLY | O_CLOEXEC),
              open((root / "connection.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
        services.settings = &settings;
        services.work_dir = work.string();
        services.home_dir = (root / "home").string();
        services.real_path = [this](const std::string& dos) { return resolve(dos); };
        services.open_file = [this](const std::string& dos) {
            std::string real = resolve(dos);
            return real.empty() ? nullptr : std::fopen(located(real).c_str(), "rb");
        };
        services.relative_path = [this](const std::string& dos) { return relative(dos); };
        services.say = [this](const std::string& text) { said.push_back(text); };
        services.show = [this](const std::string& text) { shown.push_back(text); };
        services.hand_over = [this] {
            ++hand_overs;
            return io;
        };
        services.take_back = [this] { ++take_backs; };
    }

    void TearDown() override
    {
        for (const std::string& text : said)
            EXPECT_TRUE(is_printable(text)) << text;
        for (const std::string& text : shown)
            EXPECT_TRUE(is_printable(text)) << text;
        // A download's own folder goes once it is over, however it ended.
        for (const auto& entry : fs::directory_iterator(work)) {
            EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
        }
        EXPECT_EQ(hand_overs, take_backs);
        close(io.in_fd);
        close(io.out_fd);
        fs::remove_all(root);
    }

    // A plain DOS view: A: is the work folder, C: and D: their folders.
    std::string resolve(const std::string& dos)
    {
        auto alias = aliases.find(dos);
        fs::path real;
        if (alias != aliases.end()) {
            real = alias->second;
        } else {
            if (dos.size() < 4 || dos[1] != ':' || dos[2] != '\\')
                return "";
            std::string rest = dos.substr(3);
            std::replace(rest.begin(), rest.end(), '\\', '/');
            real = (dos[0] == 'A' ? work : root / std::string(1, dos[0])) / rest;
        }
        struct stat st;
        return stat(located(real).c_str(), &st) == 0 && S_ISREG(st.st_mode) ? real.string() : "";
    }

    // Children run in the work folder, so a relative real path lies there.
    fs::path located(const fs::path& real) { return real.is_relative() ? work / real : real; }

    // A file whose DOS path is an alias: content at real, found as dos.
    void place(const std::string& dos, const fs::path& real, const std::string& content)
    {
        write_text(located(real), content);
        aliases[dos] = real;
    }

    // The real path beneath its drive's folder.
    std::string relative(const std::string& dos)
    {
        fs::path real = resolve(dos);
        if (real.empty() || real.is_relative())
            return real.string();
        return fs::relative(real, dos[0] == 'A' ? work : root / std::string(1, dos[0])).string();
    }

    // A script that writes each argument on a line of record, then its
    // working folder as the last line, and "out" on standard output; it
    // leaves a file behind in its working folder.
    fs::path recording_script(const std::string& name, const fs::path& record)
    {
        fs::path script = root / "bin" / name;
        write_text(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                               record.string() + "'\npwd >> '" + record.string() +
                               "'\n: > left-behind\necho out\n");
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }

    // The arguments a recording script noted. It must have run in a
    // download folder of the work folder's own, gone by now.
    std::vector<std::string> recorded_files(const fs::path& record)
    {
        std::vector<std::string> lines = lines_of(read_text(record));
        if (lines.empty()) {
            ADD_FAILURE() << "nothing recorded";
            return lines;
        }
        fs::path dir = lines.back();
        lines.pop_back();
        EXPECT_EQ(dir.parent_path(), work);
        EXPECT_EQ(dir.filename().string().rfind(".download-", 0), 0u) << dir;
        EXPECT_FALSE(fs::exists(dir)) << dir;
        return lines;
    }

    int16_t run(int16_t function, const std::string& parameter)
    {
        return menu_function(services, function, parameter.c_str());
    }

    void write_list(const std::string& text) { write_text(work / "TAGLIST.TXT", text); }
};

// The DOS view of the fixture, calling change(dos, n) as a file is opened
// for the n-th time before (the check is the first open).
inline void on_open(MenuServices& services, std::function<void(const std::string&, int)> change)
{
    auto plain = services.open_file;
    auto opens = std::make_shared<std::map<std::string, int>>();
    services.open_file = [plain, opens, change](const std::string& dos) {
        change(dos, (*opens)[dos]++);
        return plain(dos);
    };
}

// Names and contents of every entry of a ZIP archive, read back with libzip.
inline std::map<std::string, std::string> read_archive(const fs::path& path)
{
    std::map<std::string, std::string> entries;
    int error = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!za)
        return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        std::string& data = entries[zip_get_name(za, zip_uint64_t(i), 0)];
        zip_file_t* f = zip_fopen_index(za, zip_uint64_t(i), 0);
        char block[4096];
        zip_int64_t n;
        while ((n = zip_fread(f, block, sizeof block)) > 0)
            data.append(block, size_t(n));
        zip_fclose(f);
    }
    zip_close(za);
    return entries;
}

// Every regular file below folder, by its path relative to it: its bytes.
inline std::map<std::string, std::string> files_under(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_regular_file())
            files[fs::relative(e.path(), folder).string()] = read_text(e.path());
    }
    return files;
}

// The archive extracted by a real unzip into out, made afresh: path ->
// bytes; empty when unzip did not extract every member.
inline std::map<std::string, std::string> unzipped(const fs::path& archive, const fs::path& out)
{
    fs::remove_all(out);
    fs::create_directories(out);
    std::string command =
        "unzip -qq -o '" + archive.string() + "' -d '" + out.string() + "' </dev/null >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return {};
    return files_under(out);
}

// The download log's notes of the files, as "result bytes DOS-path reason".
class LoggedMenuTest : public MenuTest {
protected:
    std::vector<std::string> logged;
    DownloadAllowance allowance;

    void SetUp() override
    {
        MenuTest::SetUp();
        services.log_file = [this](const FileEvent& e) {
            logged.push_back(std::string(file_result_word(e.result)) + " " + std::to_string(e.bytes) + " " +
                             e.dos_path + (e.reason.empty() ? "" : " " + e.reason));
        };
        services.allowance = &allowance;
    }
};
