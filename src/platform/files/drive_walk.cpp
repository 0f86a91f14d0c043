// The walk of a drive: the DOS view's folders (dosfs_folders.h) stepped
// through depth first, a crowded folder's entries looked at by helper
// threads, and the next leaf folder read while one is visited.
#include "platform/files/drive_walk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform.h"
#include "platform/files/beneath.h"
#include "platform/files/dosfs_folders.h"
#include "platform/files/folder_views.h"
#include "platform/files/short_names.h"
#include "platform/unique_fd.h"

namespace {

// A folder of at least WALK_SHARED_FROM entries has them looked at by
// WALK_THREADS threads at once: a stat each, the bulk of a walk's time.
constexpr size_t WALK_SHARED_FROM = 256;
constexpr size_t WALK_THREADS = 4;

// Helper threads for the walk's looks at entries, started once per walk:
// run(n, work) calls work(i) for every i below n, shared among them and
// the caller, and returns when all are done.
class WalkHelpers {
public:
    explicit WalkHelpers(size_t helpers)
    {
        for (size_t i = 0; i < helpers; ++i) {
            try {
                threads_.emplace_back([this] { serve(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    ~WalkHelpers()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }
    WalkHelpers(const WalkHelpers&) = delete;
    WalkHelpers& operator=(const WalkHelpers&) = delete;

    // Starts work(i) for every i below n; finish() ends it. A small job is
    // done at once.
    void start(size_t n, const std::function<void(size_t)>& work)
    {
        if (threads_.empty() || n < WALK_SHARED_FROM) {
            for (size_t i = 0; i < n; ++i)
                work(i);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            work_ = &work;
            size_ = n;
            next_ = 0;
            busy_ = threads_.size();
            ++round_;
        }
        wake_.notify_all();
    }
    // Takes a share of the job started, and returns once all of it is done.
    void finish()
    {
        if (work_ == nullptr)
            return;
        take_share();
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return busy_ == 0; });
        work_ = nullptr;
    }

private:
    static constexpr size_t SHARE = 32;  // entries taken at once

    void take_share()
    {
        for (size_t first; (first = next_.fetch_add(SHARE)) < size_;) {
            for (size_t i = first; i < std::min(first + SHARE, size_); ++i)
                (*work_)(i);
        }
    }
    void serve()
    {
        uint64_t seen = 0;
        while (true) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || round_ != seen; });
                if (stopping_)
                    return;
                seen = round_;
            }
            take_share();
            std::lock_guard<std::mutex> lock(mutex_);
            if (--busy_ == 0)
                done_.notify_one();
        }
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(size_t)>* work_ = nullptr;
    size_t size_ = 0;
    std::atomic<size_t> next_{0};
    size_t busy_ = 0;
    uint64_t round_ = 0;
    bool stopping_ = false;
};

// A folder of the walk, entered, its view read and its entries being
// looked at; it stays in place while the helpers work on it.
struct WalkStep {
    Folder folder;
    struct stat st {};
    ViewPtr view;
    struct Look {
        struct stat st;
        bool present;
    };
    std::vector<Look> looks;
    std::function<void(size_t)> look;
    bool repeated = false;  // seen before by another path: not read
};

// The folders a walk that visits each folder once has met, by identity.
using Seen = std::set<FileId>;

// Enters the folder's entry real (the root itself when real is null) and
// reads its view, unless seen holds it already (visited by another path);
// null when it counts as absent or cannot be read.
std::unique_ptr<WalkStep> read_step(const Folder& parent, const std::string* real, Seen* seen)
{
    auto step = std::make_unique<WalkStep>();
    step->folder.root = parent.root;
    step->folder.rel = parent.rel;
    step->folder.chain = parent.chain;
    step->folder.fd = UniqueFd(fcntl(parent.fd.get(), F_DUPFD_CLOEXEC, 0));
    struct stat entered;
    if (!step->folder.fd.valid() || (real && !enter(step->folder, *real, entered)) ||
        fstat(step->folder.fd.get(), &step->st) != 0)
        return nullptr;
    if (seen && seen->count(id_of(step->st)) != 0) {
        step->repeated = true;
        return step;
    }
    step->view = folder_view(step->folder.fd.get(), step->st, step->folder.root.hiding());
    if (!step->view)
        return nullptr;
    return step;
}

// Starts the looks at a step's entries: a stat each, the bulk of a walk's
// time, shared with the helpers.
void start_looks(WalkStep& step, WalkHelpers& helpers)
{
    if (step.repeated)
        return;
    const View& view = *step.view;
    step.looks.resize(view.entries().size());
    step.look = [&step, &view](size_t i) {
        const ViewEntry& entry = view.entries()[i];
        bool plain_file = false;
        step.looks[i].present =
            view.dos(entry).size() < sizeof(DosFind::name) &&
            look_at(step.folder, std::string(view.real(entry)), step.looks[i].st, plain_file);
    };
    helpers.start(step.looks.size(), step.look);
}

bool walk_below(const Folder& folder, const std::vector<std::pair<std::string, std::string>>& below,
                WalkedFolder& walked, int max_depth, const std::function<bool(const WalkedFolder&)>& visit,
                WalkHelpers& helpers, Seen* seen);

using Below = std::vector<std::pair<std::string, std::string>>;  // DOS name, real name

// Waits for a step's looks and gathers its files into walked and the
// folders beneath it into below.
bool collect_step(WalkStep& step, WalkedFolder& walked, Below& below, int max_depth, WalkHelpers& helpers,
                  Seen* seen)
{
    helpers.finish();
    // The first path visited to a folder is its path: one read ahead of
    // its turn may have been reached meanwhile by a path through a link.
    if (seen && !step.repeated && !seen->insert(id_of(step.st)).second)
        step.repeated = true;
    dosfs_working();
    if (dosfs_stopped())
        return false;
    walked.files.clear();
    walked.st = step.st;
    walked.fd = step.folder.fd.get();
    walked.rel = step.folder.rel;
    walked.repeated = step.repeated;
    walked.files_cut = false;
    walked.subfolders = 0;
    if (step.repeated)
        return true;
    const View& view = *step.view;
    const std::vector<ViewEntry>& entries = view.entries();
    walked.files_cut = view.files_cut;
    for (size_t i = 0; i < entries.size(); ++i) {
        const WalkStep::Look& look = step.looks[i];
        if (!look.present)
            continue;
        if (S_ISDIR(look.st.st_mode))
            below.emplace_back(view.dos(entries[i]), view.real(entries[i]));
        else
            walked.files.push_back({std::string(view.dos(entries[i])), std::string(view.real(entries[i])),
                                    look.st.st_size, look.st.st_mtim, look.st.st_ctim});
    }
    step.view.reset();
    step.looks = {};
    step.look = nullptr;
    if (walked.depth >= max_depth)
        below.clear();
    walked.subfolders = below.size();
    return true;
}

// Walks the folders beneath folder in order. While the helpers look at one
// folder's entries, the next folder's view is read, when the one looked at
// has no folders beneath it (a link count of 2 says so); and the next
// folder's looks run while the one before is visited. Reading, looking
// and writing then overlap across a row of leaf folders.
bool walk_below(const Folder& folder, const Below& below, WalkedFolder& walked, int max_depth,
                const std::function<bool(const WalkedFolder&)>& visit, WalkHelpers& helpers, Seen* seen)
{
    const std::string dos_path = walked.dos_path;
    const int depth = walked.depth;
    // The next folder that can be entered, from below[at] on; at is left
    // at its index.
    auto next_step = [&](size_t& at) {
        std::unique_ptr<WalkStep> step;
        while (!step && at < below.size() && !dosfs_stopped())
            step = read_step(folder, &below[at++].second, seen);
        if (step)
            --at;
        return step;
    };
    size_t k = 0;
    std::unique_ptr<WalkStep> current = next_step(k);
    bool started = false;
    while (current) {
        if (!started)
            start_looks(*current, helpers);
        size_t after = k + 1;
        std::unique_ptr<WalkStep> ahead;
        if (current->st.st_nlink == 2)
            ahead = next_step(after);
        walked.dos_path = dos_path + (depth == 0 ? "" : "\\") + below[k].first;
        walked.depth = depth + 1;
        Below inner;
        if (!collect_step(*current, walked, inner, max_depth, helpers, seen))
            return false;
        started = ahead && inner.empty();
        if (started)
            start_looks(*ahead, helpers);
        if (!visit(walked) ||
            (!inner.empty() && !walk_below(current->folder, inner, walked, max_depth, visit, helpers, seen)))
            return false;
        current = ahead ? std::move(ahead) : next_step(after);
        k = after;
    }
    return !dosfs_stopped();
}

}  // namespace

bool dosfs_walk_drive(char letter, int max_depth, const std::function<bool(const WalkedFolder&)>& visit,
                      bool once)
{
    char l = dos_upper(letter);
    const Drive* mapped = dosfs_drive(l);
    if (l < 'C' || !mapped)
        return false;
    const Drive& drive = *mapped;
    Folder root;
    root.root = {drive.fd.get(), &drive};
    root.fd = UniqueFd(open_beneath(drive.fd.get(), "", O_PATH | O_DIRECTORY));
    struct stat st;
    if (!root.fd.valid() || fstat(root.fd.get(), &st) != 0)
        return false;
    root.chain.push_back(id_of(st));
    Seen seen;
    Seen* each_once = once ? &seen : nullptr;
    std::unique_ptr<WalkStep> step = read_step(root, nullptr, each_once);
    if (!step)
        return false;
    WalkedFolder walked;
    walked.dos_path = std::string(1, l) + ":\\";
    WalkHelpers helpers(WALK_THREADS - 1);
    start_looks(*step, helpers);
    Below below;
    return collect_step(*step, walked, below, max_depth, helpers, each_once) && visit(walked) &&
           (below.empty() || walk_below(step->folder, below, walked, max_depth, visit, helpers, each_once));
}
