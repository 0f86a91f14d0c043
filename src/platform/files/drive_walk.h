// The walk of a whole drive, for the host's files list: every folder the
// tree scan would find, with its regular files as a search for files
// returns them, read once. A crowded folder's entries are looked at by a
// few threads at once, since a stat each is the bulk of a walk's time, and
// the next leaf folder is read while one is visited.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

// One folder of a drive's walk: its DOS path ("C:\" for the root,
// "C:\DOCS\OLD" below it), its real path beneath the drive ("" for the
// root), its depth (0 for the root), its descriptor (O_PATH, for opening
// its files with openat while the visit lasts), what it was when read, and
// its regular files in DOS-name order: the entries a search for files
// would return, with their real names, sizes and times.
struct WalkedFile {
    std::string dos;
    std::string real;
    int64_t size = 0;
    struct timespec mtime {};
    struct timespec ctime {};  // the last change of the file itself: a copy, a move, an unpack
};
struct WalkedFolder {
    std::string dos_path;
    std::string rel;
    int depth = 0;
    int fd = -1;
    struct stat st {};
    std::vector<WalkedFile> files;
    size_t subfolders = 0;  // folders beneath it that the walk enters (unless too deep)
    // It holds more regular files than a folder's view keeps (those first
    // in DOS-name order are in files); the rest are read from fd.
    bool files_cut = false;
    // With a walk of each folder once: the folder was met before by
    // another path, so it is neither read (no files) nor entered.
    bool repeated = false;
};

// Walks the folders of drive letter (C to Z) as the tree scan does: depth
// first, each folder before the folders beneath it, those in DOS-name
// order, with the same folders absent as a search leaves out. Folders
// deeper than max_depth are not entered. Stops when visit returns false,
// or when the session is over; false then, or when the drive is not
// mapped. Memory: one folder's view and the names of the folders beneath
// each folder on the way down. With once, each folder (by device and
// inode) is read and entered the first time a path reaches it only, so
// links that fan out (two to the next folder, again and again) cost one
// visit a folder, not one a path; that set of identities is kept too.
bool dosfs_walk_drive(char letter, int max_depth, const std::function<bool(const WalkedFolder&)>& visit,
                      bool once = false);
