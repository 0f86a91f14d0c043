// The DOS view of Linux folders: drive letters mapped to folders, 8.3 upper-
// case names with stable FAT-style aliases, attribute bytes, and DOS paths
// resolved strictly beneath their drive's folder.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform.h"

// Maps drive letter (A, or C to Z) to folder dir, opened once now. Returns
// false with a message for people in error when dir is not a readable folder.
bool dosfs_map_drive(char letter, const std::string& dir, std::string& error);
// Forgets every mapping, the caller's access by level and the folder views
// kept, and closes the drives' folders.
void dosfs_unmap_all();

// The sysop's hidden names: globs matched case-insensitively (fnmatch)
// against each real name. On the drives C to Z a file or folder so named is
// absent from every search, path and open, with everything beneath it, and
// so is a link that leads to or beneath one. Replaces earlier ones.
void dosfs_set_hidden(std::vector<std::string> globs);

// True when dir is a folder strictly beneath the folder of a drive C to Z.
bool dosfs_beneath_drive(const std::string& dir);

// The caller's access by level (caller_access.h): the folders he may not
// see are absent, with everything beneath them, from every search, path
// and open, and so is a link to or beneath one; the files beneath the
// folders he may not download from, or not see, are withheld. Replaces the
// earlier ones; false with a message when a folder cannot be opened.
bool dosfs_set_access(const std::vector<std::string>& unseen, const std::vector<std::string>& withheld,
                      std::string& error);

// True when the regular file a DOS path names may not be sent to the
// caller: it lies beneath a folder withheld from him, or cannot be told.
bool dosfs_withheld(const char* dos_path);

// Installs the host's test for the end of the session (null: none). Once it
// says so, searches find nothing and opens fail; it is asked between folder
// reads and within long ones, so a tree scan over a crowded drive soon comes
// back to the browser's next key read. working (null: none) is called at
// the same places, for the host to show what the browser drew while the
// work goes on.
void dosfs_set_stop_check(bool (*session_over)(), void (*working)() = nullptr);

// Within a session the browser's tags are positions in the listings it
// showed (its tag store keeps no names), so a file added to a tagged
// folder would shift every tag after it onto a file the caller never
// chose. With keep on, each folder of drives C to Z is listed as it was
// first read in the session, names, aliases and order: what a tag stands
// for stays the file shown, a file added meanwhile appears in the next
// session, and a file that vanished is still listed (as last seen) in its
// place, so that it is left out of a download by name rather than moving
// a tag. Its size, and whether it is there, are looked at afresh. Drive A:
// (the work folder) is always read as it is. Off until the host says.
void dosfs_keep_listings(bool keep);

// Directory search as DOS does it: pattern "X:\DIR\*.*" (DOS wildcards in the
// last component), mask 0x10 for folders as well as files, 0 for files only.
// 0 when an entry was found, a DOS error code otherwise; the search's state
// is released when it runs out, or by find close (safe at any time). With
// mask 0x10 a regular file's size and read-only bit are those found when
// the file was last looked at while its folder was unchanged, so that a
// rescan of a drive looks only at its folders; a search with mask 0 gives
// them as they are.
int16_t dosfs_find_first(const char* pattern, uint8_t attr_mask, DosFind* find);
int16_t dosfs_find_next(DosFind* find);
void dosfs_find_close(DosFind* find);

// Opens a DOS path with "rb" or "wb". A path without a drive ("VIEW.PTR")
// names a file in the process's current directory. Only regular files are
// opened; null otherwise.
FILE* dosfs_open(const char* path, const char* mode);

// The real path of a regular file that a DOS path names beneath its drive,
// for programs that take file names; empty when it does not resolve.
std::string dosfs_real_path(const char* dos_path);

// The path of that file relative to its drive's folder, in the names the
// folders and the file have on Linux ("docs/Read me.txt" for
// "C:\DOCS\README~1.TXT"), one component for each of the DOS path's; empty
// when it does not resolve.
std::string dosfs_relative_path(const char* dos_path);

// Opens for reading the regular file at rel (real names joined by '/')
// beneath drive letter's folder (C to Z), as the browser could reach it:
// no name on the way begins with a dot or is hidden, and no link leaves
// the drive or lands at or beneath a hidden name. The descriptor
// (O_NONBLOCK, so a FIFO swapped in cannot hang the reader), or -1.
int dosfs_open_real(char letter, const std::string& rel);

// The descriptor of drive letter's folder, -1 when it is not mapped: for
// looking at a folder again by its real path beneath the drive.
int dosfs_drive_fd(char letter);

// The host's virtual files list at the root of every drive C to Z (null:
// none). Each root's search shows it as a read-only file unless a real
// entry has its name; opening it reads the list that ready gives.
constexpr int64_t LIST_FAILED = -2;
struct VirtualFile {
    std::string name;  // 8.3, upper case
    // The real file that holds the list of drive letter, built or checked
    // now, and its size; false when there is none.
    std::function<bool(char letter, std::string& path, int64_t& size)> ready;
    // Its size if known without building it, else -1; LIST_FAILED when it
    // could not be built, and the root then shows none.
    std::function<int64_t(char letter)> known_size;
    // The same, for a listing of the root's files, which may set a check
    // of it going (null: known_size).
    std::function<int64_t(char letter)> listed_size;
};
void dosfs_set_virtual_file(const VirtualFile* file);
// Several, shown in this order at each root.
void dosfs_set_virtual_files(std::vector<const VirtualFile*> files);

// Where a listing of a folder's files tells the caller that some of them
// have paths too long for the browser to open or send (null: nowhere);
// an empty text takes back what it said last.
void dosfs_set_listing_notice(void (*notice)(const std::string& text));
