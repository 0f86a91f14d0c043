// A download command's standard error, taken in while it runs and boiled
// down to what the download log needs; nothing of it is passed on.
//
// sz writes progress there many times a second ("Bytes Sent: 1024/ 3000"),
// of which only this is kept: that a file's data was asked for (a progress
// line shown while it was the current file), and its closing line ("Bytes
// Sent: 3000   BPS:...", no slash) with the bytes that went, how far its
// progress got, and where the receiver had it continue (see resumed_from).
// Also kept:
// the names of the files it started ("Sending: NAME") and skipped ("sz:
// skipped: NAME", which may follow a progress line on the same line), in
// order; whether it met the receiver's cancel (ZCAN, which -vv makes it
// name: "Retry 0: Got ZCAN"); its closing words ("Transfer incomplete"); and the last other
// line, which on a failure is its reason ("Retry 0: Got TIMEOUT", "sz:
// cannot open ..."). Lines end in LF or CR; each is cut at MAX_LINE bytes
// and at most MAX_EVENTS names are kept, so nothing a command writes makes
// this grow without bound. A reader thread empties the pipe as the command
// writes, so a chatty command never blocks on it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

struct ErrorReport {
    enum Kind { sending, skipped };
    struct Event {
        Kind kind;
        std::string name;
        // For a file started: the receiver asked for its data (sz showed
        // its progress), and sz saw it through (its closing line, with the
        // bytes sent).
        bool data_asked = false;
        bool completed = false;
        uint64_t bytes_sent = 0;
        uint64_t bytes_reached = 0;  // the furthest its progress showed
        // Where the receiver had it continue a partial copy, 0 for the
        // start. sz shows its position before each block, but only a
        // position past 0, so a file sent from the start first shows the
        // end of its first block (FIRST_BLOCK), and one continued first
        // shows where it continued. A receiver continues at a multiple of
        // that block, so only a file continued at the end of its first
        // block looks sent whole; it is counted in full.
        uint64_t resumed_from = 0;
    };
    static constexpr uint64_t FIRST_BLOCK = 1024;
    std::vector<Event> events;
    bool receiver_cancelled = false;
    std::string summary;    // "Transfer complete" or "Transfer incomplete"
    std::string last_line;  // the last line that is none of the above
    std::string partial;    // the start of a line not yet ended
    // Lines that showed the transfer going on: files started, progress and
    // closing lines. One that stalls shows none.
    uint64_t progress = 0;

    static constexpr size_t MAX_LINE = 512;
    static constexpr size_t MAX_EVENTS = 100000;
};

// Takes in bytes of standard error.
void error_report_feed(ErrorReport& report, std::string_view bytes);

// Ends the last line, if it had no line end.
void error_report_finish(ErrorReport& report);

// What the report says about a failure: the last line, else the summary.
std::string error_report_reason(const ErrorReport& report);

class ChildErrors {
public:
    ChildErrors();
    ~ChildErrors();
    ChildErrors(const ChildErrors&) = delete;
    ChildErrors& operator=(const ChildErrors&) = delete;

    // The descriptor to give the child as its standard error; -1 when no
    // pipe could be made (the child then keeps the host's, as other
    // children do).
    int child_fd() const { return write_end_.get(); }

    // Once the child has ended: reads what is left in the pipe, stops the
    // reader and gives the report.
    ErrorReport finish();

    // True once sz has named a file it started or skipped, or met a
    // cancel: its receiver has answered. Safe while the reader runs.
    bool receiver_answered() const { return answered_.load(); }

    // How many lines so far showed the transfer going on (see
    // ErrorReport::progress). Safe while the reader runs.
    uint64_t progress() const { return progress_.load(); }

private:
    void read_loop();

    UniqueFd read_end_;
    UniqueFd write_end_;
    UniqueFd wake_read_;
    UniqueFd wake_write_;
    ErrorReport report_;
    std::atomic<bool> answered_{false};
    std::atomic<uint64_t> progress_{0};
    std::thread reader_;
};
