// The built-in packer: TAGLIST.ZIP written with libzip from the files a
// list names, each read through the DOS view only while it is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/downloads/listed_files.h"
#include "platform/downloads/menu_services.h"

// The archive name of a DOS path: the path beneath its drive with forward
// slashes ("C:\DOCS\README.TXT" -> "DOCS/README.TXT"); none for a path that
// is not absolute or has an empty, "." or ".." component.
std::optional<std::string> archive_entry_name(std::string_view dos_path);

// The name each file goes by in one archive of them all (or in a link's
// ZIP), none where its DOS path gives none: its real path beneath its
// drive made safe, each name once (see zip_packer.cpp).
std::vector<std::optional<std::string>> archive_names(const MenuServices& s,
                                                      const std::vector<ResolvedFile>& files);

// Packs the files that the list names into the archive, both bare names in
// the work directory, replacing an archive that is there, each file as far
// as it was checked. Without a single file to pack, or when it fails, no
// archive is left behind, so a stale one is never sent, and the caller is
// told why once ("Nothing to send.", the system's reason).
// Files that vanished are left out, each noted in the log, as is every
// entry that went into the archive; an archive that would pass the
// caller's allowance is not built.
int16_t pack_archive(const MenuServices& s, const std::string& archive_name, const std::string& list_name);

// When a packer made no archive (refused for the allowance, nothing to
// pack, or it failed): no archive of an earlier pack is left at target to
// be sent instead, and the download that follows is left quiet, the caller
// having been told why.
void refuse_archive(const MenuServices& s, const std::string& target);
