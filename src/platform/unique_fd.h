// A descriptor that is closed when its owner goes, on every path out.
//
// It owns at most one descriptor; -1 means none. It moves but never copies,
// so no descriptor is ever closed twice.
#pragma once

#include <unistd.h>

#include <cerrno>

#include <utility>

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

    // Closes the descriptor held and holds fd instead; errno is kept for
    // the caller's message.
    void reset(int fd = -1)
    {
        if (fd_ >= 0 && fd_ != fd) {
            int saved = errno;
            close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }

    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};
