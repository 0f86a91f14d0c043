// The stored ZIP, made as it is sent.
#include "platform/web/zip_stream.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr uint32_t LOCAL_SIGNATURE = 0x04034b50;
constexpr uint32_t DESCRIPTOR_SIGNATURE = 0x08074b50;
constexpr uint32_t CENTRAL_SIGNATURE = 0x02014b50;
constexpr uint32_t END_SIGNATURE = 0x06054b50;
constexpr size_t LOCAL_BYTES = 30;
constexpr size_t DESCRIPTOR_BYTES = 16;
constexpr size_t CENTRAL_BYTES = 46;
constexpr size_t END_BYTES = 22;
constexpr uint16_t VERSION = 20;                  // 2.0: folders, descriptors
constexpr uint16_t MADE_BY = (3 << 8) | 20;       // Unix, so the mode below counts
constexpr uint16_t FLAGS = (1 << 3) | (1 << 11);  // a descriptor follows; UTF-8 names
constexpr uint32_t FILE_MODE = 0100644u << 16;
constexpr uint64_t MOST = 0xFFFFFFFFu;
constexpr size_t MOST_MEMBERS = 0xFFFF;

void put16(std::string& out, uint32_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// The DOS date and time of the file's modification, in local time, as
// unzip shows them; 1980-01-01 for anything earlier.
void dos_time(const struct timespec& mtime, uint16_t& date, uint16_t& time)
{
    tm t{};
    time_t when = mtime.tv_sec;
    if (!localtime_r(&when, &t) || t.tm_year < 80) {
        date = (1 << 5) | 1;
        time = 0;
        return;
    }
    date = static_cast<uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    time = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}

// The fields local and central headers share, from "version needed" to the
// extra field's length.
void common_fields(std::string& out, const ZipMember& m, uint32_t crc)
{
    uint16_t date = 0, time = 0;
    dos_time(m.mtime, date, time);
    put16(out, VERSION);
    put16(out, FLAGS);
    put16(out, 0);  // stored
    put16(out, time);
    put16(out, date);
    put32(out, crc);
    put32(out, static_cast<uint32_t>(m.size));
    put32(out, static_cast<uint32_t>(m.size));
    put16(out, static_cast<uint32_t>(m.name.size()));
    put16(out, 0);
}

}  // namespace

bool zip_fits(const std::vector<ZipMember>& members)
{
    if (members.size() >= MOST_MEMBERS)
        return false;
    uint64_t total = END_BYTES;
    for (const ZipMember& m : members) {
        if (m.name.empty() || m.name.size() > 0xFFFF || m.size > MOST)
            return false;
        total += LOCAL_BYTES + DESCRIPTOR_BYTES + CENTRAL_BYTES + 2 * m.name.size() + m.size;
        if (total > MOST)
            return false;
    }
    return true;
}

ZipStream::ZipStream(std::vector<ZipMember> members, std::function<UniqueFd(size_t)> open)
    : members_(std::move(members)), open_(std::move(open))
{
    size_ = END_BYTES;
    for (const ZipMember& m : members_)
        size_ += LOCAL_BYTES + DESCRIPTOR_BYTES + CENTRAL_BYTES + 2 * m.name.size() + m.size;
    crcs_.resize(members_.size());
    offsets_.resize(members_.size());
    if (members_.empty())
        phase_ = Phase::central;
}

ssize_t ZipStream::read(char* buf, size_t max)
{
    size_t done = 0;
    while (done < max) {
        if (pending_pos_ < pending_.size()) {
            size_t n = std::min(max - done, pending_.size() - pending_pos_);
            std::copy_n(pending_.data() + pending_pos_, n, buf + done);
            pending_pos_ += n;
            done += n;
            produced_ += n;
            continue;
        }
        pending_.clear();
        pending_pos_ = 0;
        const ZipMember* m = index_ < members_.size() ? &members_[index_] : nullptr;
        switch (phase_) {
        case Phase::header:
            fd_ = open_(index_);
            if (!fd_.valid())
                return -1;
            offsets_[index_] = static_cast<uint32_t>(produced_);
            crc_ = static_cast<uint32_t>(crc32(0, nullptr, 0));
            data_done_ = 0;
            put32(pending_, LOCAL_SIGNATURE);
            common_fields(pending_, *m, 0);
            pending_ += m->name;
            phase_ = Phase::data;
            break;
        case Phase::data: {
            if (data_done_ == m->size) {
                fd_.reset();
                phase_ = Phase::descriptor;
                break;
            }
            size_t want = static_cast<size_t>(std::min<uint64_t>(max - done, m->size - data_done_));
            ssize_t n = pread(fd_.get(), buf + done, want, static_cast<off_t>(data_done_));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return -1;  // shorter than checked: the archive is cut
            crc_ = static_cast<uint32_t>(
                crc32(crc_, reinterpret_cast<const Bytef*>(buf + done), static_cast<uInt>(n)));
            data_done_ += static_cast<uint64_t>(n);
            done += static_cast<size_t>(n);
            produced_ += static_cast<uint64_t>(n);
            break;
        }
        case Phase::descriptor:
            crcs_[index_] = crc_;
            put32(pending_, DESCRIPTOR_SIGNATURE);
            put32(pending_, crc_);
            put32(pending_, static_cast<uint32_t>(m->size));
            put32(pending_, static_cast<uint32_t>(m->size));
            phase_ = ++index_ < members_.size() ? Phase::header : Phase::central;
            break;
        case Phase::central: {
            uint64_t start = produced_;
            for (size_t i = 0; i < members_.size(); ++i) {
                put32(pending_, CENTRAL_SIGNATURE);
                put16(pending_, MADE_BY);
                common_fields(pending_, members_[i], crcs_[i]);
                put16(pending_, 0);  // comment
                put16(pending_, 0);  // disk
                put16(pending_, 0);  // internal attributes
                put32(pending_, FILE_MODE);
                put32(pending_, offsets_[i]);
                pending_ += members_[i].name;
            }
            uint64_t central = pending_.size();
            put32(pending_, END_SIGNATURE);
            put16(pending_, 0);
            put16(pending_, 0);
            put16(pending_, static_cast<uint32_t>(members_.size()));
            put16(pending_, static_cast<uint32_t>(members_.size()));
            put32(pending_, static_cast<uint32_t>(central));
            put32(pending_, static_cast<uint32_t>(start));
            put16(pending_, 0);
            phase_ = Phase::done;
            break;
        }
        case Phase::done: return static_cast<ssize_t>(done);
        }
    }
    return static_cast<ssize_t>(done);
}
