// The files list: a read-only text file at the root of every drive
// (ALLFILES.TXT unless the sysop names another), one line per file of the
// drive, so a caller finds any file by a piece of its real name with the
// viewer's search and can take the list home:
//
//   C:\DOCS\ALONGF~1.TXT        7 2026-12-20  A long file name number 1.txt  - a description
//
// the 8.3 path that leads to the file in the panes, its size, its date, its
// real name and the sysop's description of it, in plain ASCII (UTF-8 as its
// nearest ASCII, anything else made safe) with CR LF line ends. A header
// line opens the list and each folder, with the folder's count; a last
// line gives the totals. Files the panes cannot reach (past the 300th of a
// folder, in folders past the 500th or with paths too long for the
// browser) are listed too and marked so. Hidden names are absent, as they
// are everywhere.
//
// Descriptions come from the folder's FILES.BBS (a name, then its
// description; lines that start with a space or '|' continue it), its
// DESCRIPT.ION (a name, quoted when it holds spaces, then its description)
// and, for a ZIP archive, the FILE_ID.DIZ at its top. All of it is outside
// text and bounded: at most MAX_NOTES_BYTES of each description file and
// MAX_DIZ_BYTES of each FILE_ID.DIZ are read, at most MAX_ARCHIVES_READ
// archives opened per build (each remembered by its identity, size and
// time), and a description is cut at MAX_DESCRIPTION characters.
//
// Each drive's list is built when first needed, streamed into a file in
// the lists' folder (memory does not grow with the drive), and kept: it is
// built again only when a folder's change or modify time has moved since
// (each folder's times are noted beside the list), or, when a folder
// changed within the file system's clock tick of the build, once that tick
// is past. A file changed in place keeps its line until then.
#pragma once

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <tuple>

#include "platform/files/dosfs.h"
#include "platform/files/drive_walk.h"

// The default name of the list.
constexpr const char* DEFAULT_FILES_LIST = "ALLFILES.TXT";

// Bounds on outside text.
constexpr size_t MAX_NOTES_BYTES = 4u << 20;  // read of one FILES.BBS or DESCRIPT.ION
constexpr size_t MAX_NOTE_LINE = 4096;        // bytes of one of their lines looked at
constexpr size_t MAX_DIZ_BYTES = 64u << 10;   // read of one FILE_ID.DIZ
constexpr size_t MAX_ARCHIVES_READ = 1000;    // archives opened in one build
constexpr size_t MAX_ARCHIVE_NOTES = 20000;   // archives' descriptions remembered
constexpr size_t MAX_DESCRIPTION = 300;       // characters of one description
constexpr size_t MAX_NAME_SHOWN = 255;        // characters of one real name
constexpr int MAX_LIST_DEPTH = 64;            // folders deeper are not listed

// FILE_ID.DIZ texts already read, by archive (device, inode, size, modify
// time in nanoseconds); an archive without one is remembered as "".
using ArchiveKey = std::tuple<dev_t, ino_t, int64_t, int64_t>;
using ArchiveNotes = std::map<ArchiveKey, std::string>;

// What a build saw.
struct ListTotals {
    uint64_t files = 0;
    uint64_t bytes = 0;
    uint64_t folders = 0;
    uint64_t unreachable = 0;    // files the panes cannot reach
    uint64_t archives_read = 0;  // archives opened for FILE_ID.DIZ
    uint64_t archives_left = 0;  // archives past MAX_ARCHIVES_READ, not opened
    bool changing = false;       // a folder changed within the clock tick of the build
};

// Writes the list of drive letter to out, and each folder's times to
// stamps (null: none) for list_unchanged; false when the drive cannot be
// walked, the session ended or a write failed.
bool write_files_list(char letter, FILE* out, FILE* stamps, ArchiveNotes& notes, ListTotals& totals);

// Whether every folder noted in stamps is still there with the same times.
bool list_unchanged(char letter, FILE* stamps);

// The text of a description file's lines as descriptions by name (upper
// case), FILES.BBS's form when bbs, else DESCRIPT.ION's; only names wanted
// says are kept.
std::map<std::string, std::string> parse_notes(std::string_view text, bool bbs,
                                               const std::function<bool(const std::string&)>& wanted);

// The FILE_ID.DIZ of the ZIP archive open as fd (taken over), as one line;
// "" when it has none or cannot be read within the bounds.
std::string archive_description(int fd);

// The lists of one session, kept in folder (created when first needed),
// shown under name at each drive's root through the DOS view.
class FilesLists {
public:
    FilesLists(std::string name, std::string folder);
    FilesLists(const FilesLists&) = delete;
    FilesLists& operator=(const FilesLists&) = delete;

    // The DOS view's hooks; valid while this lives.
    const VirtualFile& virtual_file() const { return file_; }
    // The list of drive letter, built or checked now.
    bool ready(char letter, std::string& path, int64_t& size);
    // Its size when it was last built, -1 before.
    int64_t known_size(char letter) const;
    // What the last build of drive letter saw.
    const ListTotals& totals(char letter) const { return drives_[index(letter)].totals; }

private:
    struct DriveList {
        bool built = false;
        int64_t size = 0;
        std::chrono::steady_clock::time_point built_at{};
        ListTotals totals;
    };
    static size_t index(char letter) { return static_cast<size_t>((letter & ~0x20) - 'A') % 26; }
    bool build(char letter);
    std::string drive_folder(char letter) const;

    std::string name_;
    std::string folder_;
    std::array<DriveList, 26> drives_;
    ArchiveNotes notes_;
    VirtualFile file_;
};
