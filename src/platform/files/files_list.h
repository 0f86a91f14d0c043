// The files list: a read-only text file at the root of every drive
// (ALLFILES.TXT unless the sysop names another), an entry for each file of
// the drive, so a caller finds any file by a piece of its real name or of
// its description with the viewer's search and can take the list home:
//
//   C:\DOCS\ALONGF~1.TXT        7 2026-12-20  A long file name number
//                                            1.txt
//                                            A description, wrapped at
//                                            its words
//
// the 8.3 path that leads to the file in the panes, its size, its date, its
// real name and the sysop's description of it, in plain ASCII (UTF-8 as its
// nearest ASCII, anything else made safe) with CR LF line ends. No line is
// longer than the 78 columns the viewer shows of a line: the rest of a long
// name and the description go on lines of their own under the name, and a
// path too long for the first line stands on lines of its own above it, so
// the size keeps its column. A header opens the list and each folder, with
// the folder's count; a last line gives the totals. Files the panes do not
// show (past the first 300 of a folder's listing, which at the root holds
// the lists first, or in folders the tree leaves out) are listed too and
// marked so, and so are files the pane shows with a path too long for the
// browser to open. A folder of more files than a folder's view keeps is
// listed whole, the rest after the first in the order the system gives
// them; a folder that links lead to again is listed once, each other path
// saying where. Hidden names are absent, as they are everywhere.
//
// Beside it a second list (NEWFILES.TXT unless named otherwise) holds the
// files that came after a time, the caller's last call, newest first in
// the same format: a file came at the later of its modify and change
// times, so one copied in with an old date counts when it came.
//
// Descriptions come from the folder's FILES.BBS (a name, then its
// description; lines that start with a space or '|' continue it), its
// DESCRIPT.ION (a name, quoted when it holds spaces, then its description)
// and, for an archive of any format the archive reader takes (a file with
// an archive's name whose content says so), the FILE_ID.DIZ at its top.
// All of it is outside text and bounded: at most MAX_NOTES_BYTES of each
// description file are read; an archive is read through the archive
// reader with the MAX_DIZ_ bounds, at most MAX_ARCHIVES_READ archives per
// build, each remembered by its identity, size and time within the build
// with only the line the list shows; a description is cut at
// MAX_DESCRIPTION characters.
//
// Each drive's lists are streamed into files in the lists' folder (memory
// does not grow with the drive, but for the newest MAX_NEW_FILES new
// files), and kept: they are built again only when a folder's change or
// modify time has moved since (each folder's times are noted beside the
// list), or, when a folder changed within the file system's clock tick of
// the build, once that tick is past; a time past the build's start counts
// as settled. A file changed in place keeps its line until then. A build
// is bounded (ListBounds) and says where it stopped.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "platform/files/dosfs.h"
#include "platform/files/drive_walk.h"

// The default name of the list.
constexpr const char* DEFAULT_FILES_LIST = "ALLFILES.TXT";

// Bounds on outside text.
constexpr size_t MAX_NOTES_BYTES = 4u << 20;            // read of one FILES.BBS or DESCRIPT.ION
constexpr size_t MAX_NOTE_LINE = 4096;                  // bytes of one of their lines looked at
constexpr size_t MAX_DIZ_BYTES = 64u << 10;             // read of one FILE_ID.DIZ
constexpr uint64_t MAX_DIZ_SEARCH = 10000;              // members of an archive looked at for it
constexpr uint64_t MAX_DIZ_HEADER_BYTES = 4u << 20;     // an archive's directory read for it
constexpr std::chrono::milliseconds MAX_DIZ_TIME{250};  // time one archive may take
constexpr size_t MAX_ARCHIVES_READ = 1000;              // archives opened in one build
constexpr size_t MAX_ARCHIVE_NOTES = 20000;             // archives' descriptions remembered
constexpr size_t MAX_DESCRIPTION = 300;                 // characters of one description
constexpr size_t MAX_NAME_SHOWN = 255;                  // characters of one real name
constexpr int MAX_LIST_DEPTH = 64;                      // folders deeper are not listed
constexpr size_t MAX_NEW_FILES = 50000;                 // entries of the list of new files, the newest

// FILE_ID.DIZ lines already read (as the list shows them), by archive
// (device, inode, size, modify time in nanoseconds); an archive without
// one is remembered as "".
using ArchiveKey = std::tuple<dev_t, ino_t, int64_t, int64_t>;
using ArchiveNotes = std::map<ArchiveKey, std::string>;

// What a build saw.
struct ListTotals {
    uint64_t files = 0;
    uint64_t bytes = 0;
    uint64_t folders = 0;
    uint64_t unreachable = 0;    // files the panes do not show
    uint64_t too_long = 0;       // files the panes show with paths too long to open
    uint64_t archives_read = 0;  // archives opened for FILE_ID.DIZ
    uint64_t archives_left = 0;  // archives past MAX_ARCHIVES_READ, not opened
    bool changing = false;       // a folder changed within the clock tick of the build
    bool bounded = false;        // the build stopped at one of its bounds
};

// Bounds on one build, whatever the drive holds (links that fan out, a
// folder of millions): past one, the list ends with a line that says
// where it stopped and why. The bytes' bound is also kept under a share
// of the free space where the lists are kept, so a build never fills it.
constexpr uint64_t MAX_LIST_FOLDERS = 100000;
constexpr uint64_t MAX_LIST_ENTRIES = 5000000;
constexpr uint64_t MAX_LIST_BYTES = 512ull << 20;
constexpr std::chrono::seconds MAX_LIST_TIME{600};
struct ListBounds {
    uint64_t folders = MAX_LIST_FOLDERS;
    uint64_t entries = MAX_LIST_ENTRIES;
    uint64_t bytes = MAX_LIST_BYTES;
    std::chrono::seconds time = MAX_LIST_TIME;
    std::string bytes_why;  // after the bytes' bound in the stop line, when it is not the usual
};

// What one build is asked for: the names of the host's lists, which the
// root's search shows before its files, and its bounds.
struct ListRequest {
    std::vector<std::string> root_lists;
    ListBounds bounds;
    // The list of the files that came after new_since_ns (nanoseconds
    // since the epoch), written to new_out as well when it is set;
    // new_since_text says when that was in its header.
    FILE* new_out = nullptr;
    int64_t new_since_ns = 0;
    std::string new_since_text;
};

// Writes the list of drive letter to out, and each folder's times to
// stamps (null: none) for list_unchanged, each folder once however many
// paths lead to it. False when the drive cannot be walked, the session
// ended or a write failed; a list stopped at a bound is a list.
bool write_files_list(char letter, FILE* out, FILE* stamps, ArchiveNotes& notes, ListTotals& totals,
                      const ListRequest& request);

// Whether every folder noted in stamps is still there with the same times.
bool list_unchanged(char letter, FILE* stamps);

// The text of a description file's lines as descriptions by name (upper
// case), FILES.BBS's form when bbs, else DESCRIPT.ION's; only names wanted
// says are kept.
std::map<std::string, std::string> parse_notes(std::string_view text, bool bbs,
                                               const std::function<bool(const std::string&)>& wanted);

// The FILE_ID.DIZ of the archive open as fd (taken over), as the one line
// the list shows; "" when it has none or cannot be read within the bounds.
std::string archive_description(int fd);

// The lists of one session, kept in folder (created when first needed),
// shown under name at each drive's root through the DOS view.
//
// Lists are built by a child process, never while the caller's keys wait:
// start() sets one going for the session's drives at once, and a root's
// listing sets one going to check (and if need be build again) that
// drive's list while none runs; the pane shows the size last built until
// then. Only an open of the list (V, D) waits for its build, with a notice
// for the caller, and gives up when the session ends. The child works at a
// lower priority, reads the drive on its own (the session's views of
// folders are untouched), dies with the session (a hang-up, a kill) and
// writes each list beside the last under a temporary name that the next
// build, or the next session's start, takes back.
// The list of new files beside the files list (no name: none): the files
// that came after since_ns (nanoseconds since the epoch), newest first.
struct NewFilesList {
    std::string name;
    int64_t since_ns = 0;
    std::string since_text;  // since as its header says it
};

class FilesLists {
public:
    FilesLists(std::string name, std::string folder, NewFilesList new_files = {});
    ~FilesLists();
    FilesLists(const FilesLists&) = delete;
    FilesLists& operator=(const FilesLists&) = delete;

    // The DOS view's hooks; valid while this lives.
    const VirtualFile& virtual_file() const { return file_; }
    // Both lists' hooks, the files list first.
    std::vector<const VirtualFile*> virtual_files() const
    {
        if (new_files_.name.empty())
            return {&file_};
        return {&file_, &new_file_};
    }
    // Starts building the lists of the drives letters names, in order.
    void start(const std::string& letters);
    // The list of drive letter, built or checked now (waiting for a build
    // under way); false when there is none or the session ended meanwhile.
    bool ready(char letter, std::string& path, int64_t& size);
    // Its size when it was last built (-1 before, LIST_FAILED when that
    // build could not be written), a check of it set going.
    int64_t listed_size(char letter);
    // The same, nothing set going.
    int64_t known_size(char letter);
    // What the last build of drive letter saw.
    const ListTotals& totals(char letter) const { return drives_[index(letter)].totals; }
    // How a wait for a build is shown to the caller: show with the text
    // when it starts, done when it ends (null: not shown).
    void set_wait_notice(std::function<void(const std::string&)> show, std::function<void()> done);
    // The bounds of each build (those of ListBounds by default; the bytes'
    // bound is cut to a quarter of the free space where the lists are).
    void set_bounds(const ListBounds& bounds) { bounds_ = bounds; }

private:
    struct DriveList {
        bool built = false;
        bool failed = false;  // its last build could not be written
        int64_t size = 0;
        int64_t new_size = 0;       // of the list of new files
        int64_t earlier_size = -1;  // of the list an earlier session built
        std::chrono::steady_clock::time_point built_at{};
        ListTotals totals;
    };
    // What the child reports of each drive it is done with.
    struct Done {
        char letter;
        bool built;
        int64_t size;
        int64_t new_size;
        ListTotals totals;
        int64_t built_at_ns;  // steady clock, which parent and child share
    };
    static size_t index(char letter) { return static_cast<size_t>((letter & ~0x20) - 'A') % 26; }
    bool current(char letter);
    bool build(char letter, const ListBounds& bounds);
    void spawn(const std::string& letters);
    void collect(int timeout_ms);
    void end_child();
    bool building(char letter) const;
    std::string drive_folder(char letter) const;
    ListBounds bounds_for_now() const;

    std::string name_;
    std::string folder_;
    std::array<DriveList, 26> drives_;
    ArchiveNotes notes_;
    VirtualFile file_;
    NewFilesList new_files_;
    VirtualFile new_file_;
    ListBounds bounds_;
    pid_t child_ = -1;
    int from_child_ = -1;
    std::string queue_;  // the drives the child has still to report
    std::function<void(const std::string&)> show_wait_;
    std::function<void()> wait_done_;
};
