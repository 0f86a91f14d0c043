// The files a menu function is asked for: a list file read through the DOS
// view, its DOS paths resolved once each, and the small wording rules every
// message about them shares.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/downloads/menu_services.h"

// The work directory as the module sees it.
constexpr const char* WORK_DRIVE = "A:\\";

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

std::string upper(std::string_view text);

// "1 file" or "3 files".
std::string count_of(size_t n, const char* noun);

// Which way a size for people is rounded: to the nearest figure shown, or,
// beside a limit, up for what is asked and down for what is left, so that
// a request over the limit never reads as one that fits.
enum class Rounding { nearest, up, down };

// A size for people: "512 bytes", "50 KB", "1.5 MB", "2 GB" (powers of
// 1024), one decimal below 10 of a unit.
std::string size_text(uint64_t bytes, Rounding rounding = Rounding::nearest);

// The system's words for errno, as the caller may read them.
std::string reason(int error);

std::string base_name(std::string_view path);

// A plain file name: no folder, no drive, not "." or "..", printable ASCII.
bool is_bare_name(std::string_view name);

// The whole of a file the DOS view opens, or none when it cannot be read.
std::optional<std::string> read_dos_file(const MenuServices& s, const std::string& dos_path);

// The DOS paths of a list file: one a line, CR LF or LF, blank lines ignored.
std::vector<std::string> parse_path_list(std::string_view text);

struct ResolvedFile {
    std::string dos_path;
    std::string real_path;
};

struct Resolved {
    std::vector<ResolvedFile> files;
    size_t missing = 0;
    size_t withheld = 0;
};

// Each path once (DOS names are case-blind), with the ones that no longer
// resolve counted, left out and logged as not found, and the ones withheld
// from the caller's level counted, left out, logged as refused and told.
Resolved resolve_paths(const MenuServices& s, const std::vector<std::string>& dos_paths);
