// A fixture of real folders for the menu functions: drive C: is a folder,
// A: the work folder, the DOS view a plain mapping (plus aliases for names
// that are not 8.3), with what the caller is told and the log noted.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "file_helpers.h"
#include "module/platform.h"
#include "platform/downloads/menu_functions.h"

namespace fs = std::filesystem;

class RealFolders : public ::testing::Test {
protected:
    fs::path root;
    fs::path work;
    Options options;
    MenuServices services;
    DownloadAllowance allowance;
    std::vector<std::string> said;
    std::vector<std::string> shown;           // lines that stay only until the next
    std::vector<std::string> logged;          // "result bytes DOS-path reason"
    std::map<std::string, fs::path> aliases;  // DOS path -> real file, for names that are not 8.3
    // Called as a file is opened, with its DOS path and how many times it
    // has been opened before.
    std::function<void(const std::string&, int)> on_open = [](const std::string&, int) {};
    std::map<std::string, int> opens;

    void SetUp() override
    {
        char name[] = "/tmp/varok-downloads-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
        work = root / "work";
        fs::create_directories(root / "C");
        fs::create_directories(work);
        options.start_dir = root.string();
        options.download_dir = (root / "received").string();
        fs::create_directories(root / "received");
        services.options = &options;
        services.work_dir = work.string();
        services.real_path = [this](const std::string& dos) { return resolve(dos); };
        services.open_file = [this](const std::string& dos) -> FILE* {
            std::string real = resolve(dos);
            if (real.empty())
                return nullptr;
            on_open(dos, opens[dos]++);
            return std::fopen(real.c_str(), "rb");
        };
        services.relative_path = [this](const std::string& dos) {
            std::string real = resolve(dos);
            return real.empty() || dos[0] == 'A' ? real : fs::relative(real, root / "C").string();
        };
        services.say = [this](const std::string& text) { said.push_back(text); };
        services.show = [this](const std::string& text) { shown.push_back(text); };
        services.log_file = [this](const FileEvent& e) {
            logged.push_back(std::string(file_result_word(e.result)) + " " + std::to_string(e.bytes) + " " +
                             e.dos_path + (e.reason.empty() ? "" : " " + e.reason));
        };
        services.allowance = &allowance;
        services.hand_over = [] {
            return ChildIo{open("/dev/null", O_RDONLY | O_CLOEXEC), open("/dev/null", O_WRONLY | O_CLOEXEC)};
        };
        services.take_back = [] {};
    }

    void TearDown() override { fs::remove_all(root); }

    std::string resolve(const std::string& dos)
    {
        fs::path real;
        if (auto alias = aliases.find(dos); alias != aliases.end()) {
            real = alias->second;
        } else {
            std::string rest = dos.substr(3);
            std::replace(rest.begin(), rest.end(), '\\', '/');
            real = (dos[0] == 'A' ? work : root / "C") / rest;
        }
        struct stat st;
        return stat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? real.string() : "";
    }

    // Z: the packer, then the archive's download (copied into a folder, as
    // locally, unless a download command is set).
    void pack_and_send(const std::string& list)
    {
        write_text(work / "TAGLIST.TXT", list);
        menu_function(services, MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT");
        menu_function(services, MENU_DOWNLOAD, ("/F=A:\\TAGLIST.ZIP /A"));
    }

    // The archive extracted by unzip into a fresh folder: name -> bytes;
    // empty when unzip did not extract every member.
    std::map<std::string, std::string> unzipped()
    {
        fs::path out = root / "unzipped";
        fs::remove_all(out);
        fs::create_directories(out);
        std::string command = "unzip -qq -o '" + (work / "TAGLIST.ZIP").string() + "' -d '" + out.string() +
                              "' </dev/null >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            return {};
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(out)) {
            if (e.is_regular_file())
                files[fs::relative(e.path(), out).string()] = read_text(e.path());
        }
        return files;
    }
};
