// The 8.3 names of a folder's entries, computed from the names alone so they
// are the same on every call for the same names: a name that is valid 8.3
// once upper-cased keeps that form (of names that collide, the first in
// bytewise order), and every other name gets a FAT-style alias BASE~N.EXT
// numbered in bytewise order of the real names, never equal to a name that
// fits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A letter upper-cased as DOS does: ASCII only.
constexpr char dos_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The name upper-cased when that is a valid 8.3 name; empty otherwise.
std::string fitting_name(std::string_view name);

// The 8.3 name a name would have alone in its folder: its fitting form, or
// else its first alias BASE~1.EXT. Its place among such names is its place
// in the folder's DOS-name order, but for the numbers the aliases of a
// crowd of similar names take.
std::string lone_short_name(std::string_view name);

// The 8.3 names of a folder's entries, given their real names sorted bytewise
// and without dot-names: element i is the name of names[i], empty when no
// alias number was left for it.
std::vector<std::string> dosfs_short_names(const std::vector<std::string>& names);
