// Internals of the DOS view that its tests reach directly: the choice of
// resolver and the alias rule on its own.
#pragma once

#include <string>
#include <vector>

// How paths beneath a drive's folder are resolved: by the kernel (openat2
// with RESOLVE_BENEATH, falling back to the walk where it is refused), or
// always by the O_NOFOLLOW component walk, so both can be tested.
enum class DosResolver { kernel, walk };
void dosfs_set_resolver(DosResolver resolver);

// The 8.3 names of a folder's entries, given their real names sorted bytewise
// and without dot-names: element i is the name of names[i], empty when no
// alias number was left for it.
std::vector<std::string> dosfs_short_names(const std::vector<std::string>& names);
