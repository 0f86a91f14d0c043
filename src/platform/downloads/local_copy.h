// Local mode's download: the files copied into the caller's download
// folder, never over a file that is already there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/downloads/listed_files.h"
#include "platform/downloads/outcomes.h"

// The folder local downloads go to: --download-dir, else ~/Downloads where it
// exists, else the folder Varok was started in.
std::string download_folder(const MenuServices& services);

// Copies the files into the download folder and says how many went where.
// The first file that cannot be written stops the copy. out holds a record
// for each file, whose outcome is set here.
int16_t copy_to_download_folder(const MenuServices& s, const std::vector<ResolvedFile>& files,
                                std::vector<Outgoing>& out);
