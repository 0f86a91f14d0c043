// The views of folders: each folder's entries with their DOS names, sorted
// by DOS name, dot-names hidden and left out.
//
// Views are kept for reuse (at most MAX_KEPT_VIEWS folders and
// MAX_KEPT_NAMES names, least recently used out), each under its folder's
// device and inode and its change and modify times: adding, removing or
// renaming an entry moves both times, so a kept view is the one a fresh read
// would give. A folder changed within DOSFS_SETTLE_TIME of its read is not
// kept, since a change in the same tick of the file system's clock may leave
// its times as they were. Only names and aliases are kept: what an entry is
// and where a link leads are looked at afresh by whoever uses a view. A
// folder of more than DOSFS_MAX_FOLDER_ENTRIES entries shows only the first
// that many the system hands out (in its order, not ours), aliases numbered
// among those.
//
// The sysop's hidden names (globs matched case-insensitively against each
// real name) are left out of a view as dot-names are, before aliases are
// numbered, on the drives they apply to; such a folder's view is kept apart
// from the view of the same folder without them.
//
// The host may install a stop check, asked before each folder's view and
// every STOP_CHECK_EVERY entries while a folder is read; once it says the
// session is over, no view is read.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// Entries between two looks at the stop check.
constexpr size_t STOP_CHECK_EVERY = 1024;

// One entry of a folder's view.
struct ViewName {
    std::string dos;
    std::string real;
};

// A folder's entries sorted by DOS name; shared, so that a view in use
// outlives its place among the kept ones.
using View = std::vector<ViewName>;
using ViewPtr = std::shared_ptr<const View>;

// The view of the folder open at dir, which st describes as it was before
// the folder was read: the kept one while the folder is unchanged, else
// read afresh (and kept once the folder has settled). hiding: leave out
// the hidden names. Null when it cannot be read or the session is over.
ViewPtr folder_view(int dir, const struct stat& st, bool hiding);

// Sets the globs of hidden names (replacing any earlier ones) and drops the
// kept views.
void set_hidden_names(std::vector<std::string> globs);

// True when name matches one of the hidden names' globs.
bool is_hidden_name(const std::string& name);

// True when any hidden names are set.
bool hides_names();

// The entry of a view with the DOS name dos, or null.
const ViewName* find_name(const View& view, const std::string& dos);

// Drops every kept view.
void forget_folder_views();

// True once the host's stop check says the session is over.
bool dosfs_stopped();
