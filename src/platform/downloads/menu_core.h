// The menu functions with their collaborators passed in: the DOS view that
// turns a caller's DOS path into a file, and the session that shows messages,
// hands the connection to a child program, watches it while the child runs
// and tells when the session is over. menu.cpp binds the real ones; tests
// bind their own.
//
// Invariants: no shell ever stands between a parameter or a file name and a
// program (argv is built word by word); a file is sent, copied or packed only
// as the DOS view opens it beneath its drive, and a download command gets
// links to those open files (named by their DOS names, valid only while it
// runs), never a real path it could be led astray by; no file of the caller's
// download folder is ever overwritten; every message is printable ASCII; no
// child program outlives the menu function that started it, nor anything it
// started in its process group, once the work is cancelled or the session
// is over.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/door/options.h"
#include "platform/door/session.h"

// A wait for the child or the cancel and nothing else, for services that
// have no session to watch.
ChildWait wait_for_child_only(int child_fd, int cancel_fd, int timeout_ms);

struct MenuServices {
    const Options* options = nullptr;
    std::string work_dir;  // real folder of drive A:; children run there or beneath it
    std::string home_dir;  // where ~/Downloads is looked for
    // The real path of the regular file a DOS path names, or "". Only for
    // telling whether it is there and the name a local copy takes; what is
    // read goes through open_file.
    std::function<std::string(const std::string& dos_path)> real_path;
    // The file a DOS path names, opened "rb" beneath its drive, or null.
    std::function<FILE*(const std::string& dos_path)> open_file;
    std::function<void(const std::string& text)> say;
    std::function<ChildIo()> hand_over;
    // While a child runs (see session_wait_child).
    std::function<ChildWait(int child_fd, int cancel_fd, int timeout_ms)> wait_child = wait_for_child_only;
    std::function<void()> take_back;
    // True once the session is over: long work stops, and nothing more is told.
    std::function<bool()> session_over = [] { return false; };
};

// "/F=@LIST /A" (a list file of DOS paths) or "/F=FILE /A" (one file).
struct DownloadRequest {
    bool is_list = false;
    std::string path;
};
std::optional<DownloadRequest> parse_download_parameter(std::string_view parameter);

// "*C /C NAME ARGS...": NAME upper-cased, the arguments as given.
struct RunRequest {
    std::string name;
    std::vector<std::string> args;
};
std::optional<RunRequest> parse_run_parameter(std::string_view parameter);

// Words separated by blanks and tabs; no quoting of any kind.
std::vector<std::string> split_words(std::string_view text);

// The DOS paths of a list file: one a line, CR LF or LF, blank lines ignored.
std::vector<std::string> parse_path_list(std::string_view text);

// The archive name of a DOS path: the path beneath its drive with forward
// slashes ("C:\DOCS\README.TXT" -> "DOCS/README.TXT"); none for a path that
// is not absolute or has an empty, "." or ".." component.
std::optional<std::string> archive_entry_name(std::string_view dos_path);

// The folder local downloads go to: --download-dir, else ~/Downloads where it
// exists, else the folder Varok was started in.
std::string download_folder(const MenuServices& services);

int16_t menu_download(const MenuServices& services, std::string_view parameter);
int16_t menu_run_program(const MenuServices& services, std::string_view parameter);
// Dispatches function 32 and 7; any other number is refused with a message.
int16_t menu_function(const MenuServices& services, int16_t function, const char* parameter);
