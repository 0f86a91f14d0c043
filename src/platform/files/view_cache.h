// The views of recently read folders, kept while the folders are unchanged
// (see folder_views.h).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <ctime>
#include <list>
#include <map>
#include <tuple>
#include <utility>

#include "platform/files/folder_views.h"

constexpr size_t MAX_KEPT_VIEWS = 512;  // the browser's tree holds at most 500 folders
// A tree of 300 folders of 700 files with 8.3 names takes 8 MB; a folder at
// both entry caps with names of 70 characters takes 4 MB.
constexpr size_t MAX_KEPT_BYTES = size_t{16} << 20;

// A folder and whether hidden names are left out of its view.
using FolderKey = std::tuple<dev_t, ino_t, bool>;

inline bool same_time(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The views of recently read folders, most recently used first.
class ViewCache {
public:
    // The view kept for the folder st describes, unless the folder has
    // changed since (then the old view is dropped); null when none is kept.
    ViewPtr find(const FolderKey& id, const struct stat& st)
    {
        auto it = index_.find(id);
        if (it == index_.end())
            return nullptr;
        Kept& kept = *it->second;
        if (!same_time(kept.ctime, st.st_ctim) || !same_time(kept.mtime, st.st_mtim)) {
            erase(it);
            return nullptr;
        }
        order_.splice(order_.begin(), order_, it->second);
        return kept.view;
    }

    // Keeps view as the folder st describes, dropping the least recently
    // used views beyond the bounds.
    void store(const FolderKey& id, const struct stat& st, ViewPtr view)
    {
        if (auto it = index_.find(id); it != index_.end())
            erase(it);
        bytes_ += view->bytes();
        order_.push_front({id, st.st_ctim, st.st_mtim, std::move(view)});
        index_[id] = order_.begin();
        while (order_.size() > 1 && (order_.size() > MAX_KEPT_VIEWS || bytes_ > MAX_KEPT_BYTES))
            erase(index_.find(order_.back().id));
    }

    void clear()
    {
        index_.clear();
        order_.clear();
        bytes_ = 0;
    }

private:
    struct Kept {
        FolderKey id;
        struct timespec ctime;
        struct timespec mtime;
        ViewPtr view;
    };

    void erase(std::map<FolderKey, std::list<Kept>::iterator>::iterator it)
    {
        bytes_ -= it->second->view->bytes();
        order_.erase(it->second);
        index_.erase(it);
    }

    std::list<Kept> order_;
    std::map<FolderKey, std::list<Kept>::iterator> index_;
    size_t bytes_ = 0;
};
