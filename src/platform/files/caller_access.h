// What this caller may see and take by his security level: folders he may
// not see (--see-level), which the DOS view treats as absent with
// everything beneath them, and folders he may not download from
// (--download-level), whose files he may browse and read but not be sent.
//
// Each folder is known by its identity (device and inode) and by its
// canonical path, fixed when it is set: a folder entered is checked by
// identity, anything reached through a link by the canonical path the
// kernel gives its descriptor, so no second name for a folder (a link, a
// bind of it elsewhere on the drive) lets the caller in. A folder that
// cannot be told is absent; a file whose path cannot be told is withheld.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

// Sets the folders (replacing earlier ones); each must be a folder. False
// with a message naming the first that is not, none set then.
bool caller_access_set(const std::vector<std::string>& unseen, const std::vector<std::string>& withheld,
                       std::string& error);

// True when any unseen folder is set.
bool caller_access_hides();

// True when any folder is set, unseen or withheld.
bool caller_access_limits();

// True when st is an unseen folder.
bool caller_unseen_folder(const struct stat& st);

// True when the canonical path lies at or beneath an unseen folder.
bool caller_unseen_path(std::string_view path);

// True when the canonical path lies at or beneath a folder the caller may
// not see or not download from.
bool caller_withheld_path(std::string_view path);

// The canonical path of what fd holds, as the kernel tells it; empty when
// it cannot be told.
std::string descriptor_path(int fd);

// A short text that differs for each set of unseen folders (empty for
// none), for names of what is built from the view for this caller.
std::string caller_access_tag();
