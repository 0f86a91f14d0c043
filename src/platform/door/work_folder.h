// The work directory, drive A: to the browser: the one --work names (made
// when missing, kept), or a private temporary folder that is removed with
// its contents at the end. A named one is locked for the session, so two
// callers whose nodes were given the same folder never share a TAGLIST.TXT
// or VIEW.PTR: the second is refused.
#pragma once

#include <string>

#include "platform/unique_fd.h"

class WorkDir {
public:
    WorkDir() = default;
    ~WorkDir();
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    // node, when known, goes into a temporary folder's name for the sysop.
    bool open(const std::string& wanted, int node, std::string& error);

    const std::string& path() const { return path_; }

private:
    bool lock(std::string& error);
    bool make_temporary(int node, std::string& error);

    std::string path_;
    bool temporary_ = false;
    UniqueFd lock_;
};
