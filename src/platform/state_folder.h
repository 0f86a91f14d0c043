// What Varok keeps between calls: one small text file per key in one folder
// (--state, /var/lib/varok by default), shared by every node at once.
//
// A key is any text, a caller's alias among it, so it never names the file
// itself: letters, digits and '-' stand for themselves and every other byte
// is written "_XX" in hex. The mapping is one to one, the name never holds a
// '/' or a '.', and so no key reaches outside the folder or onto another
// key's file (state_file_name). A key is 1 to 80 bytes.
//
// The key's content is in NAME.state; an update holds an exclusive flock on
// the key's own lock file (NAME.lock) for the whole read, change and write,
// and writes the new content to NAME.new, fsyncs it, renames it over
// NAME.state and fsyncs the folder, where other files and folders (a work
// folder per node, say) may lie beside the keys' files: a node
// that reads at any moment sees the old content or the new, whole, and two
// nodes that update one key at once both count. A read takes no lock.
//
// Every file made there may be read and written by the folder's group
// whatever the umask, since nodes may run as different users of one group.
//
// Content is text of "name value" lines (state_value, state_with_value), so
// every user of the folder keeps one format; a file is at most 64 KiB.
#pragma once

#include <functional>
#include <string>

// The longest key, in bytes, and the most a key's content may hold.
constexpr size_t STATE_KEY_MAX = 80;
constexpr size_t STATE_CONTENT_MAX = 64 * 1024;

// The name (NAME, before .state, .lock and .new) of key's files inside the
// folder; empty for a key that is empty or longer than STATE_KEY_MAX.
std::string state_file_name(const std::string& key);

// The content kept for key ("" when nothing is kept yet). False with error
// set when the folder or the file cannot be read.
bool state_read(const std::string& dir, const std::string& key, std::string& content, std::string& error);

// Replaces the content kept for key by change(old) under the key's lock, old
// being "" when nothing is kept yet. The folder is made when missing (not
// its parents). False with error set, the old content kept, when anything
// fails; change may then not have been called.
bool state_update(const std::string& dir, const std::string& key,
                  const std::function<std::string(const std::string& old)>& change, std::string& error);

// The value of the first "name value" line in content; "" when there is none.
std::string state_value(const std::string& content, const std::string& name);

// content with the "name value" line set to value (added at the end when
// missing, and dropped when value is empty); name and value hold no line
// feed, name no space.
std::string state_with_value(const std::string& content, const std::string& name, const std::string& value);
