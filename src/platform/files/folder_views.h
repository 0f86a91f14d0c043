// The views of folders: each folder's entries with their DOS names, sorted
// by DOS name, dot-names hidden and left out.
//
// Views are kept for reuse (at most MAX_KEPT_VIEWS folders and
// MAX_KEPT_BYTES of them in all, least recently used out), each under its
// folder's device and inode and its change and modify times: adding,
// removing or renaming an entry moves both times, so a kept view is the one
// a fresh read would give. A folder changed within DOSFS_SETTLE_TIME of its
// read is not kept, since a change in the same tick of the file system's
// clock may leave its times as they were. A view keeps its names in one
// block of text, so a session's views take a few tens of bytes an entry.
// What an entry is and where a link leads are looked at afresh by whoever
// uses a view; kept beside the names are whether the folder's entry said
// it is a regular file, and what a regular file was found to be when last
// looked at (its size and read-only bit), for searches that only need to
// know it is not a folder. A folder of more than
// DOSFS_MAX_FOLDER_ENTRIES files, or of more other entries, shows only the
// first that many of each in DOS-name order, aliases numbered among those:
// the same ones on every read, whatever order the system hands them out in.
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
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Entries between two looks at the stop check.
constexpr size_t STOP_CHECK_EVERY = 1024;

// One entry of a folder's view; its names are in the view's text.
struct ViewEntry {
    uint32_t at;          // the real name's offset in the text; the DOS name follows it
    uint8_t real_length;  // a name has at most NAME_MAX (255) bytes
    uint8_t dos_length;
    // The folder's entry says it is a regular file (its d_type): a search
    // that only needs to know it is not a folder need not look at it.
    bool regular = false;
    // A regular file as a search last found it, when file_known is set.
    mutable bool file_known = false;
    mutable uint8_t attrib = 0;
    mutable int32_t size = 0;
};

// A folder's entries sorted by DOS name.
class View {
public:
    // Adds an entry; entries are added in DOS name order. regular: the
    // folder's entry says it is a regular file.
    void add(std::string_view real, std::string_view dos, bool regular = false);
    const std::vector<ViewEntry>& entries() const { return entries_; }
    std::string_view real(const ViewEntry& e) const { return {text_.data() + e.at, e.real_length}; }
    std::string_view dos(const ViewEntry& e) const
    {
        return {text_.data() + e.at + e.real_length, e.dos_length};
    }
    // The memory the view holds.
    size_t bytes() const { return sizeof *this + text_.capacity() + entries_.capacity() * sizeof(ViewEntry); }
    void reserve(size_t entries, size_t text);

    // The folder holds more regular files than the view keeps.
    bool files_cut = false;

private:
    std::string text_;
    std::vector<ViewEntry> entries_;
};

// Shared, so that a view in use outlives its place among the kept ones.
using ViewPtr = std::shared_ptr<const View>;

// The view of the folder open at dir, which st describes as it was before
// the folder was read: the kept one while the folder is unchanged, else
// read afresh (and kept once the folder has settled). hiding: leave out
// the hidden names. Null when it cannot be read or the session is over.
ViewPtr folder_view(int dir, const struct stat& st, bool hiding);

// The view of a folder as the caller was first shown it, when the host
// keeps listings as shown (dosfs_keep_listings): the browser's tags are
// positions in the listings it showed, so a folder's view does not change
// under them for the rest of the session. shown tells whether the view is
// one of those; past MAX_SHOWN_BYTES of them a folder is read afresh each
// time, as without the setting.
ViewPtr shown_folder_view(int dir, const struct stat& st, bool hiding, bool& shown);
constexpr size_t MAX_SHOWN_BYTES = size_t{64} << 20;

// Whether listings are kept as shown; off until the host says so.
void set_keep_listings(bool keep);

// Sets the globs of hidden names (replacing any earlier ones) and drops the
// kept views.
void set_hidden_names(std::vector<std::string> globs);

// True when name matches one of the hidden names' globs.
bool is_hidden_name(const std::string& name);

// True when any hidden names are set.
bool hides_names();

// The entry of a view with the DOS name dos, or null.
const ViewEntry* find_name(const View& view, std::string_view dos);

// Drops every kept view.
void forget_folder_views();

// True once the host's stop check says the session is over. It only asks.
bool dosfs_stopped();

// Long work of the DOS view (a crowded folder's read, a search's looks,
// the steps of a walk) calls this as it goes, so that the host can show
// the caller what the browser drew before the work began.
void dosfs_working();
