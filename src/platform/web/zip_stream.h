// A ZIP archive of a ticket's files, made while it is sent: each member
// stored as it is (no compression), so the archive's size is known before
// the first byte goes (Content-Length, a progress bar), no CPU is spent on
// files that are mostly compressed already, and nothing is written to disk.
//
// Each member's CRC-32 is worked out as its bytes pass and follows them in
// a data descriptor (general purpose bit 3); the sizes are in the local
// header too, as they are known. Names are UTF-8 (bit 11). The layout is
// the classic one, so an archive is offered only while it fits: under
// 4 GiB in all and fewer than 65,535 members (zip_fits).
//
// The bytes come in order, once: read() continues where the last call
// stopped. A member is opened only when its turn comes; when it cannot be
// opened as checked, or gives fewer bytes than checked, read() fails and
// the archive is cut short, never completed with other bytes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

struct ZipMember {
    std::string name;  // the path inside the archive ("docs/a.txt")
    uint64_t size = 0;
    struct timespec mtime {};
};

// True when an archive of these members fits the classic layout.
bool zip_fits(const std::vector<ZipMember>& members);

class ZipStream {
public:
    // open(i) gives member i's file as it was checked, or an invalid fd.
    ZipStream(std::vector<ZipMember> members, std::function<UniqueFd(size_t index)> open);

    // The archive's whole size.
    uint64_t size() const { return size_; }
    // Up to max bytes of what follows: more than 0, 0 at the end, -1 when
    // a member failed.
    ssize_t read(char* buf, size_t max);

private:
    enum class Phase { header, data, descriptor, central, done };

    std::vector<ZipMember> members_;
    std::function<UniqueFd(size_t)> open_;
    uint64_t size_ = 0;
    std::vector<uint32_t> crcs_;
    std::vector<uint32_t> offsets_;
    Phase phase_ = Phase::header;
    size_t index_ = 0;
    UniqueFd fd_;
    uint64_t data_done_ = 0;
    uint32_t crc_ = 0;
    std::string pending_;
    size_t pending_pos_ = 0;
    uint64_t produced_ = 0;
};
