// The menu functions. Invariants, kept by the files of this folder: no
// shell ever stands between a parameter or a file name and a program (argv
// is built word by word); a file is sent, copied or packed only as the DOS
// view opens it beneath its drive, and a download command gets links to
// those open files (valid only while it runs), never a real path it could
// be led astray by; a name leaves for the caller's side only as
// wire_names.h makes it; no file of the caller's download folder is ever
// overwritten; every message is printable ASCII; no child program outlives
// the menu function that started it, nor anything it started in its
// process group, once the work is cancelled or the session is over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/downloads/menu_services.h"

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

int16_t menu_download(const MenuServices& services, std::string_view parameter);
int16_t menu_run_program(const MenuServices& services, std::string_view parameter);
// Dispatches function 32 and 7; any other number is refused with a message.
int16_t menu_function(const MenuServices& services, int16_t function, const char* parameter);
