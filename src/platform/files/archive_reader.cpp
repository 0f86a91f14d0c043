// The archive reader: libarchive fed through callbacks of our own, which
// are where the bounds on bytes and time and the stop check sit.
#include "platform/files/archive_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/sanitized.h"
#include "platform/unique_fd.h"

namespace {

using Clock = std::chrono::steady_clock;

// A sanitized build keeps what it frees in quarantine, so its resident
// memory says nothing about what the read holds: there it is not asked.
constexpr bool MEMORY_TELLS = !ADDRESS_SANITIZED;

// The process's resident memory now, in KiB, from /proc/self/statm (kept
// open, and opened again in a process forked since); 0 when it cannot be
// read.
long resident_kib()
{
    static pid_t opened_by = 0;
    static UniqueFd statm;
    if (opened_by != getpid()) {
        statm.reset(open("/proc/self/statm", O_RDONLY | O_CLOEXEC));
        opened_by = getpid();
    }
    int fd = statm.get();
    char text[128];
    ssize_t n = fd >= 0 ? pread(fd, text, sizeof text - 1, 0) : -1;
    if (n <= 0)
        return 0;
    text[n] = '\0';
    unsigned long size = 0;
    unsigned long resident = 0;
    if (std::sscanf(text, "%lu %lu", &size, &resident) != 2)
        return 0;
    return static_cast<long>(resident * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) >> 10);
}

// The filters libarchive can run itself; one that says it would start an
// outside program (ARCHIVE_WARN) is not used.
using Support = int (*)(struct archive*);
constexpr std::array<Support, 8> FILTERS = {
    archive_read_support_filter_gzip,     archive_read_support_filter_bzip2, archive_read_support_filter_xz,
    archive_read_support_filter_lzma,     archive_read_support_filter_zstd,  archive_read_support_filter_lz4,
    archive_read_support_filter_compress, archive_read_support_filter_lzip,
};
constexpr std::array<Support, 10> FORMATS = {
    archive_read_support_format_zip,  archive_read_support_format_7zip,    archive_read_support_format_rar,
    archive_read_support_format_rar5, archive_read_support_format_lha,     archive_read_support_format_tar,
    archive_read_support_format_cab,  archive_read_support_format_iso9660, archive_read_support_format_ar,
    archive_read_support_format_cpio,
};

// Which of FILTERS are built in, found once.
const std::array<bool, FILTERS.size()>& native_filters()
{
    static const std::array<bool, FILTERS.size()> native = [] {
        std::array<bool, FILTERS.size()> ok{};
        for (size_t i = 0; i < FILTERS.size(); ++i) {
            struct archive* probe = archive_read_new();
            ok[i] = probe && FILTERS[i](probe) == ARCHIVE_OK;
            archive_read_free(probe);
        }
        return ok;
    }();
    return native;
}

// The file as libarchive reads it, and the bounds its reads keep.
struct Source {
    int fd = -1;
    int64_t size = 0;
    int64_t at = 0;
    std::unique_ptr<char[]> block{new char[READ_BLOCK]};
    Clock::time_point deadline;
    bool (*stop_check)() = nullptr;
    bool in_header = false;  // libarchive is looking for the next member
    bool in_text = false;    // a member's text is being unpacked
    uint64_t header_bytes = 0;
    uint64_t max_header_bytes = 0;
    long memory_limit_kib = 0;  // what the read may take the process to
    ArchiveStop stop = ArchiveStop::none;

    // Whether a bound ends the read here; notes which.
    bool refused(struct archive* a)
    {
        if (stop == ArchiveStop::none) {
            if (stop_check && stop_check())
                stop = ArchiveStop::stopped;
            else if (Clock::now() >= deadline)
                stop = ArchiveStop::deadline;
            else if (in_header && header_bytes > max_header_bytes)
                stop = ArchiveStop::header_bytes;
            else if (MEMORY_TELLS && resident_kib() > memory_limit_kib)
                stop = ArchiveStop::memory;
        }
        if (stop == ArchiveStop::none)
            return false;
        archive_set_error(a, ECANCELED, "read bound reached");
        return true;
    }
};

la_ssize_t read_block(struct archive* a, void* data, const void** buffer)
{
    auto& s = *static_cast<Source*>(data);
    if (s.refused(a))
        return -1;
    ssize_t n;
    do {
        n = pread(s.fd, s.block.get(), s.in_text ? TEXT_READ_BLOCK : READ_BLOCK, s.at);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        archive_set_error(a, errno, "read error");
        return -1;
    }
    s.at += n;
    if (s.in_header)
        s.header_bytes += static_cast<uint64_t>(n);
    *buffer = s.block.get();
    return n;
}

la_int64_t seek_to(struct archive*, void* data, la_int64_t offset, int whence)
{
    auto& s = *static_cast<Source*>(data);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s.at : s.size;
    if (offset < -base)
        return ARCHIVE_FATAL;
    s.at = base + offset;
    return s.at;
}

la_int64_t skip_over(struct archive*, void* data, la_int64_t request)
{
    auto& s = *static_cast<Source*>(data);
    int64_t step = std::clamp<int64_t>(request, 0, std::max<int64_t>(0, s.size - s.at));
    s.at += step;
    return step;
}

std::string format_of(struct archive* a)
{
    std::string name;
    switch (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_ZIP: name = "ZIP"; break;
    case ARCHIVE_FORMAT_7ZIP: name = "7-Zip"; break;
    case ARCHIVE_FORMAT_RAR: name = "RAR"; break;
    case ARCHIVE_FORMAT_RAR_V5: name = "RAR5"; break;
    case ARCHIVE_FORMAT_LHA: name = "LHA"; break;
    case ARCHIVE_FORMAT_TAR: name = "tar"; break;
    case ARCHIVE_FORMAT_CAB: name = "cab"; break;
    case ARCHIVE_FORMAT_ISO9660: name = "ISO 9660"; break;
    case ARCHIVE_FORMAT_AR: name = "ar"; break;
    case ARCHIVE_FORMAT_CPIO: name = "cpio"; break;
    case ARCHIVE_FORMAT_XAR: name = "xar"; break;
    default: name = "archive"; break;
    }
    std::string filters;
    for (int i = archive_filter_count(a) - 1; i >= 0; --i) {
        if (archive_filter_code(a, i) == ARCHIVE_FILTER_NONE)
            continue;
        const char* filter = archive_filter_name(a, i);
        if (filter)
            filters += (filters.empty() ? "" : ", ") + std::string(filter);
    }
    return filters.empty() ? name : name + " (" + filters + ")";
}

bool ends_with_nocase(std::string_view name, std::string_view end)
{
    if (name.size() < end.size())
        return false;
    for (size_t i = 0; i < end.size(); ++i) {
        char c = name[name.size() - end.size() + i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != end[i])
            return false;
    }
    return true;
}

// One pass of libarchive over the file; zip_members_only reads a ZIP from
// its members' own headers.
class Pass {
public:
    Pass(int fd, int64_t size, const ArchiveBounds& bounds, const ArchiveWants& wants, bool (*stop)(),
         Clock::time_point deadline)
        : bounds_(bounds), wants_(wants)
    {
        source_.fd = fd;
        source_.size = size;
        source_.stop_check = stop;
        source_.deadline = deadline;
        source_.max_header_bytes = bounds.max_header_bytes;
        source_.memory_limit_kib = resident_kib() + static_cast<long>(bounds.max_memory >> 10);
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass()
    {
        if (a_)
            archive_read_free(a_);
    }

    ArchiveContents run(bool zip_members_only)
    {
        ArchiveContents out;
        a_ = archive_read_new();
        if (!a_)
            return out;
        const auto& native = native_filters();
        for (size_t i = 0; i < FILTERS.size(); ++i) {
            if (native[i])
                FILTERS[i](a_);
        }
        if (zip_members_only) {
            archive_read_support_format_zip_streamable(a_);
        } else {
            for (Support format : FORMATS)
                format(a_);
            archive_read_support_format_xar(a_);
        }
        archive_read_set_callback_data(a_, &source_);
        archive_read_set_read_callback(a_, read_block);
        archive_read_set_seek_callback(a_, seek_to);
        archive_read_set_skip_callback(a_, skip_over);
        source_.in_header = true;
        if (archive_read_open1(a_) != ARCHIVE_OK) {
            out.stop = source_.stop;
            return out;
        }
        out.is_archive = true;
        read_members(out);
        out.format = format_of(a_);
        return out;
    }

private:
    void read_members(ArchiveContents& out)
    {
        size_t text_total = 0;
        for (;;) {
            struct archive_entry* entry = nullptr;
            source_.in_header = true;
            int status = archive_read_next_header(a_, &entry);
            source_.in_header = false;
            if (status == ARCHIVE_EOF)
                return;
            if (status < ARCHIVE_WARN || source_.stop != ArchiveStop::none) {
                out.stop = source_.stop != ArchiveStop::none ? source_.stop : ArchiveStop::damaged;
                if (out.stop == ArchiveStop::damaged && archive_error_string(a_))
                    out.error = archive_error_string(a_);
                return;
            }
            if (out.count >= bounds_.max_counted) {
                out.stop = ArchiveStop::counted;
                return;
            }
            ++out.count;
            ArchiveMember m = member_of(entry);
            if (m.size > 0)
                out.bytes += static_cast<uint64_t>(m.size);
            if (wants_.text && !m.folder && !m.encrypted && m.size != 0 &&
                text_total < bounds_.max_text_total && out.texts.size() < bounds_.max_texts &&
                wants_.text(m.name)) {
                ArchiveText t{m.name, {}, false};
                size_t limit = std::min(bounds_.max_text_each, bounds_.max_text_total - text_total);
                if (!read_text(t, limit, m.size))
                    return damaged(out);
                text_total += t.text.size();
                if (!t.text.empty())
                    out.texts.push_back(std::move(t));
                if (wants_.first_text_only)
                    return;
            }
            if (wants_.list && out.members.size() < bounds_.max_listed)
                out.members.push_back(std::move(m));
            if (archive_filter_code(a_, 0) != ARCHIVE_FILTER_NONE && !pass_over_data())
                return damaged(out);
        }
    }

    // Unpacks the rest of the current member and drops it, the bounds
    // asked after each block. libarchive's own skip unpacks a compressed
    // stream in one call, however much it holds; a seekable archive is
    // left to that skip, which seeks.
    bool pass_over_data()
    {
        for (;;) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int status = archive_read_data_block(a_, &block, &size, &offset);
            if (status == ARCHIVE_EOF)
                return true;
            if (source_.refused(a_) || status == ARCHIVE_FATAL)
                return false;
            if (status < ARCHIVE_WARN)
                return archive_read_data_skip(a_) == ARCHIVE_OK;
        }
    }

    void damaged(ArchiveContents& out)
    {
        out.stop = source_.stop != ArchiveStop::none ? source_.stop : ArchiveStop::damaged;
        if (out.stop == ArchiveStop::damaged && archive_error_string(a_))
            out.error = archive_error_string(a_);
    }

    // Reads at most limit bytes of the current member; false when the
    // archive cannot go on.
    bool read_text(ArchiveText& t, size_t limit, int64_t size)
    {
        if (text_room_ < limit) {
            text_block_.reset(new char[limit]);
            text_room_ = limit;
        }
        size_t got = 0;
        source_.in_text = true;
        struct Done {
            Source& s;
            ~Done() { s.in_text = false; }
        } done{source_};
        while (got < limit) {
            la_ssize_t n = archive_read_data(a_, text_block_.get() + got, limit - got);
            if (n == 0)
                break;
            if (n < 0) {
                t.text.assign(text_block_.get(), got);
                return n != ARCHIVE_FATAL && source_.stop == ArchiveStop::none;
            }
            got += static_cast<size_t>(n);
        }
        t.text.assign(text_block_.get(), got);
        t.cut = got == limit && (size < 0 || size > static_cast<int64_t>(limit));
        return source_.stop == ArchiveStop::none;
    }

    static ArchiveMember member_of(struct archive_entry* entry)
    {
        ArchiveMember m;
        const char* name = archive_entry_pathname(entry);
        m.name = name ? std::string(name).substr(0, MAX_MEMBER_NAME) : std::string();
        m.folder = archive_entry_filetype(entry) == AE_IFDIR;
        if (archive_entry_size_is_set(entry) && !m.folder)
            m.size = archive_entry_size(entry);
        m.has_time = archive_entry_mtime_is_set(entry) != 0;
        m.mtime = m.has_time ? archive_entry_mtime(entry) : 0;
        m.encrypted = archive_entry_is_encrypted(entry) != 0;
        m.nested = !m.folder && archive_name(m.name);
        return m;
    }

    const ArchiveBounds& bounds_;
    const ArchiveWants& wants_;
    Source source_;
    std::unique_ptr<char[]> text_block_;  // one member's text as it is read
    size_t text_room_ = 0;
    struct archive* a_ = nullptr;
};

}  // namespace

bool archive_name(std::string_view name)
{
    static constexpr std::string_view ENDS[] = {
        ".ZIP", ".7Z", ".RAR", ".LZH", ".LHA", ".ARJ", ".ARC", ".ZOO", ".TAR",  ".GZ",  ".TGZ", ".BZ2",
        ".TBZ", ".XZ", ".TXZ", ".ZST", ".LZ",  ".LZ4", ".CAB", ".ISO", ".CPIO", ".XAR", ".JAR", ".TZST"};
    return std::any_of(std::begin(ENDS), std::end(ENDS),
                       [&](std::string_view end) { return ends_with_nocase(name, end); });
}

ArchiveContents read_archive(int fd, const ArchiveBounds& bounds, const ArchiveWants& wants, bool (*stop)())
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    Clock::time_point deadline = Clock::now() + bounds.deadline;
    ArchiveContents first = Pass(fd, st.st_size, bounds, wants, stop, deadline).run(false);
    // A ZIP whose directory gave nothing is read again from its members.
    bool again = first.is_archive && first.count == 0 &&
                 (first.format == "archive" || first.format.rfind("ZIP", 0) == 0) &&
                 (first.stop == ArchiveStop::damaged || first.stop == ArchiveStop::header_bytes);
    if (!again)
        return first;
    ArchiveContents second = Pass(fd, st.st_size, bounds, wants, stop, deadline).run(true);
    return second.is_archive && second.count > 0 ? second : first;
}
