// A caller in virtual time: a connection that plays a script of bytes at
// set times, and a clock that moves only when that connection waits, so a
// test of keys and timing runs in milliseconds and the same every time.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wire/connection.h"

using SteadyClock = std::chrono::steady_clock;

// The virtual clock: it moves only when a scripted connection waits.
inline SteadyClock::time_point virtual_now{std::chrono::hours(1)};

inline SteadyClock::time_point virtual_clock() { return virtual_now; }

// Virtual time since the session started, in milliseconds.
inline long long ms_since(SteadyClock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(virtual_now - start).count();
}

// Bytes the caller sends at a time after the session starts.
struct Send {
    std::chrono::milliseconds at;
    std::string bytes;
};

// A connection that plays a script: a wait moves the virtual clock to the
// next byte's time or to its own end. Each wait that slept is noted with
// the time it ended.
class ScriptedConnection : public Connection {
public:
    std::string* written = nullptr;  // gets every byte the session sends (null: dropped)

    // sleeps gets the time each sleeping wait ended; it outlives the
    // connection, which the session ends.
    ScriptedConnection(std::vector<Send> script, SteadyClock::time_point start,
                       std::vector<SteadyClock::time_point>& sleeps)
        : script_(std::move(script)), sleeps_(sleeps)
    {
        for (Send& s : script_)
            due_.push_back(start + s.at);
        hang_up_at_ = (due_.empty() ? start : due_.back()) + std::chrono::seconds(10);
    }

    bool start(std::string&) override { return true; }
    // Ten seconds after its last byte the script's caller hangs up, so a
    // browser that did not leave ends all the same.
    long read(uint8_t* buf, size_t size, int timeout_ms) override
    {
        if (gone())
            return -1;
        if ((next_ == script_.size() || due_[next_] > virtual_now) && timeout_ms != 0)
            sleep(timeout_ms);
        if (next_ == script_.size() || due_[next_] > virtual_now)
            return 0;
        std::string& bytes = script_[next_].bytes;
        size_t n = std::min(size, bytes.size() - taken_);
        std::copy_n(bytes.data() + taken_, n, buf);
        taken_ += n;
        if (taken_ == bytes.size()) {
            ++next_;
            taken_ = 0;
        }
        return static_cast<long>(n);
    }
    bool write_all(std::string_view bytes) override
    {
        if (written)
            written->append(bytes);
        return true;
    }
    void set_write_deadline(SteadyClock::time_point) override {}
    bool gone() const override { return virtual_now >= hang_up_at_; }
    ChildIo hand_over() override { return {-1, -1}; }
    int relay(pollfd*, int, int timeout_ms) override
    {
        if (timeout_ms != 0)
            sleep(timeout_ms);
        return gone() ? -1 : 0;
    }
    void take_back() override {}

private:
    // A negative timeout waits until the next byte or the hang-up.
    void sleep(int timeout_ms)
    {
        auto until = timeout_ms < 0 ? hang_up_at_ : virtual_now + std::chrono::milliseconds(timeout_ms);
        if (next_ < script_.size() && due_[next_] < until)
            until = due_[next_];
        virtual_now = until;
        sleeps_.push_back(until);
    }

    std::vector<Send> script_;
    std::vector<SteadyClock::time_point>& sleeps_;
    std::vector<SteadyClock::time_point> due_;
    size_t next_ = 0;
    size_t taken_ = 0;
    SteadyClock::time_point hang_up_at_;
};
