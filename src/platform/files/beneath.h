// Opening a path strictly beneath a folder descriptor: openat2 with
// RESOLVE_BENEATH where the kernel allows it, else a walk that opens one
// component at a time with O_NOFOLLOW and expands links itself under the
// same rules (no absolute target, no ".." above the root, at most as many
// links as the kernel follows). Nothing opened here lies outside the root.
#pragma once

#include <string>

// How paths beneath a drive's folder are resolved: by the kernel (openat2
// with RESOLVE_BENEATH, falling back to the walk where it is refused), or
// always by the O_NOFOLLOW component walk, so both can be tested.
enum class DosResolver { kernel, walk };
void dosfs_set_resolver(DosResolver resolver);

// Opens rel (real names joined by '/', empty for root itself) strictly
// beneath root with flags (O_CLOEXEC is added); -1 with errno otherwise.
int open_beneath(int root, const std::string& rel, int flags);
