// Folders beneath a drive as the DOS view reaches them, for the two walks
// that step through them: the DOS view's own paths and searches
// (dosfs.cpp) and the walk of a whole drive (drive_walk.cpp). A folder is
// held by an O_PATH descriptor with its real path beneath the root and the
// identities of its ancestors, so a link back up counts as absent.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/files/dosfs_internal.h"
#include "platform/files/folder_views.h"
#include "platform/unique_fd.h"

// Where a path resolves from: a drive's folder, or the current directory.
struct Root {
    int fd = AT_FDCWD;
    const Drive* drive = nullptr;  // null for the current directory

    bool hiding() const { return drive && drive->hiding && hides_names(); }
};

using FileId = std::pair<dev_t, ino_t>;

inline FileId id_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

inline std::string join(const std::string& rel, const std::string& name)
{
    return rel.empty() ? name : rel + '/' + name;
}

// A folder reached through a DOS path: its descriptor, its real path beneath
// the root, and the identities of it and its ancestors (a link back to one
// of them would make the tree endless, so such a link counts as absent).
struct Folder {
    Root root;
    UniqueFd fd;
    std::string rel;
    std::vector<FileId> chain;
};

// Steps into the folder's entry real, leaving its stat in st; false unless
// that is a folder beneath the root other than the folder itself or one of
// its ancestors.
bool enter(Folder& folder, const std::string& real, struct stat& st);

// What a view entry is, in st (a link's target, for a link that stays on
// the drive); false when it counts as absent. plain_file tells whether the
// entry itself, not a link, is a regular file.
bool look_at(const Folder& folder, const std::string& real, struct stat& st, bool& plain_file);

// The mapped drive of letter (A to Z), or null.
const Drive* dosfs_drive(char letter);
