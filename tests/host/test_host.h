// The test host: a PlatformTable of its own, so that a test runs the module
// against scripted keys, virtual time, an in-memory DOS file system and a
// real terminal emulator, and fails any allocation or open it likes.
//
// Virtual time. The host keeps a clock in milliseconds that moves only as
// the module polls: every HostClock and every HostTimeOfDay call, and every
// HostReadKey that has no key to give, first advances it by POLL_STEP_MS,
// then answers. A HostReadKey that hands out a key takes no time; nothing
// else moves the clock. HostClock answers the time in ticks of HOST_TICK_MS,
// HostTimeOfDay in units of HOST_TIME_UNIT_MS (little-endian, so the first
// two bytes are the low half). Every run of a test is therefore the same.
//
// Key script. A queue of steps, each a key byte or a pause of some
// milliseconds of virtual time. A pause starts when the step before it was
// done: when the module took the key before it, when the pause before it
// ended, or, at the head of an empty script, when it was added. A key whose
// pauses are over is handed out at the next HostReadKey. So pause(ms) reads
// as "the caller waits ms after the module took the previous key".
//
// Hang guard. Once the script is empty, a module that goes on polling (read
// key, clock, time of day) more than idle_poll_limit times is stuck waiting
// for a key no test will give: the host records a test failure with the tail
// of the call log and throws HostHang out of the host service. The module
// has no destructors and no handlers, so the exception passes through it to
// the test body, where GoogleTest reports it; the fixture then cleans up.
//
// Screen check. With verify_screen_at_each_key (the default), every time a
// key is handed out the oracle's 80 x 25 cells are compared with the
// module's screen_mirror (which flushes the encoder), and the first
// difference fails the test: between keys the mirror must be what the
// caller sees. Otherwise the encoder is flushed where the real host flushes
// it: at a key read that finds no key waiting and before a menu function,
// so keys typed ahead collapse the pictures between them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/mem_fs.h"
#include "host/oracle.h"
#include "platform.h"
#include "state.h"

constexpr int HOST_TICK_MS = 55;
constexpr int HOST_TIME_UNIT_MS = 250;
constexpr int POLL_STEP_MS = 5;
constexpr int ticks(int n) { return n * HOST_TICK_MS; }
constexpr int time_units(int n) { return n * HOST_TIME_UNIT_MS; }
// Longer than any escape_check wait: an ESC followed by this pause stands
// alone. Without a pause the keys after an ESC are swallowed.
constexpr int PAUSE_AFTER_ESCAPE_MS = ticks(6);
// Long enough for read_key's idle refresh (its time value grows by 2);
// a pause shorter than one time unit never brings it.
constexpr int PAUSE_FOR_REFRESH_MS = time_units(3);

enum class HostFn : uint8_t {
    put_char,       // a: the character
    put_string,     // text: the string
    goto_xy,        // a: column, b: row
    set_color,      // a: the attribute
    read_key,       // a: the key handed out, 0 for none
    clock,          // a: the value returned
    time_of_day,    // a: the value, as a signed 32-bit number
    menu_function,  // a: the function number, text: the parameter
    work_path,      // text: the path returned
    find_first,     // text: the pattern, a: the mask, b: the result, extra: the name found
    find_next,      // b: the result, extra: the name found
    find_close,
    open_file,  // text: the path, extra: the mode, b: 1 opened, 0 refused
    allocate,   // a: bytes, b: 1 given, 0 refused
    release,    // a: the bytes of the block freed (0 for null)
};

struct HostCall {
    HostFn fn;
    int64_t a = 0;
    int64_t b = 0;
    std::string text;
    std::string extra;
};

// The calls of the given kinds, in order.
std::vector<HostCall> only(const std::vector<HostCall>& calls, std::initializer_list<HostFn> fns);
// A compact, one-line form for assertions: a run of put_char as one quoted
// string ("AB\xC9"), goto(2,4), color(1F), puts("\f"), key('2'), key(27),
// menu(32,"/F=@A:\TAGLIST.TXT /A"), open("VIEW.PTR",wb), alloc(316),
// free(316), find_first("C:\*.*",10)=DOCS, find_next=18 ..., separated by
// spaces; a run of identical calls is written once with a count ("key() x12").
std::string render(const std::vector<HostCall>& calls);

struct HostHang : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class TestHost {
public:
    TestHost();
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // Makes this host the one the seam forwards to; only one at a time.
    void install();
    // Uninstalls and releases what the module left: blocks, searches, files.
    void uninstall();

    // Key script; each returns the host, so steps chain.
    TestHost& type(std::string_view keys);  // each byte one key, no pauses
    TestHost& key(uint8_t k);
    TestHost& pause(int ms);
    // Keys of the script not handed out yet; a pause left at the end does
    // not count, so script_done() holds once the module took every key.
    int keys_left() const;
    bool script_done() const { return keys_left() == 0; }
    int64_t now_ms() const { return now_ms_; }
    void set_now_ms(int64_t ms) { now_ms_ = ms; }
    int idle_poll_limit = 10000;
    bool verify_screen_at_each_key = true;
    bool hung() const { return hung_; }

    // Every host call, in order.
    std::vector<HostCall> log;
    std::vector<HostCall> calls(std::initializer_list<HostFn> fns) const { return only(log, fns); }
    // Only put_char, put_string, goto_xy and set_color.
    std::vector<HostCall> terminal_calls() const;
    std::string terminal_log() const { return render(terminal_calls()); }
    int count(HostFn fn) const;
    void clear_log() { log.clear(); }

    // What the caller's terminal shows; see oracle.h.
    Oracle oracle;
    void set_charset(Charset charset) { oracle.set_charset(charset); }
    // "" when the terminal shows what screen_mirror holds, else the diff.
    std::string screen_diff() { return oracle.compare(screen_mirror); }

    // Fault injection, counting from the moment the fault is set: the nth
    // allocation (or open that matches) from now fails, and with
    // from_then_on every one after it too. A path with a drive or backslash
    // matches the absolute path ("A:\VIEW.PTR"); a bare name matches the last
    // part of any path; "" matches every path. A mode of "" matches both.
    void fail_allocation(int nth = 1, bool from_then_on = false);
    void fail_open(std::string path, std::string mode = "", int nth = 1, bool from_then_on = false);
    void clear_faults();
    size_t live_blocks() const { return blocks_.size(); }
    // Adds a failure for each block, search or file the module left open.
    void expect_no_leaks() const;

    MemFs fs;
    std::string work_path = "A:\\";
    // Runs inside HostMenuFunction; its result is the function's. It may
    // look at the file system or draw through oracle (put_char ... or
    // write_raw), bypassing the mirror as a real transfer does. The encoder's
    // belief is dropped after every menu function, as the real host does.
    std::function<int16_t(int16_t function, const char* parameter)> on_menu;

    // The seam's services, as the installed table calls them.
    void put_char(int16_t ch);
    void put_string(const char* text);
    void goto_xy(int16_t col, int16_t row);
    void set_color(int16_t attr);
    int16_t read_key();
    uint32_t clock();
    void time_of_day(HostTime* now);
    int16_t menu_function(int16_t function, const char* parameter);
    const char* get_work_path();
    int16_t find_first(const char* pattern, uint8_t attr_mask, DosFind* find);
    int16_t find_next(DosFind* find);
    void find_close(DosFind* find);
    FILE* open_file(const char* path, const char* mode);
    void* allocate(size_t bytes);
    void release(void* block);

private:
    struct Step {
        bool is_pause;
        uint8_t key;
        int64_t ms;
    };
    struct Fault {
        std::string path;
        std::string mode;
        int nth;
        bool from_then_on;
        int seen = 0;
    };
    void record(HostFn fn, int64_t a = 0, int64_t b = 0, std::string text = {}, std::string extra = {})
    {
        log.push_back(HostCall{fn, a, b, std::move(text), std::move(extra)});
    }
    void add_step(Step step);
    void poll();
    bool fault_hits(Fault& f);
    bool open_fault_matches(const Fault& f, const char* path, const char* mode) const;

    std::deque<Step> script_;
    int64_t now_ms_ = 0;
    int64_t head_since_ = 0;  // when the script's first step became first
    int idle_polls_ = 0;
    bool hung_ = false;
    bool screen_failed_ = false;
    int keys_given_ = 0;
    std::vector<Fault> alloc_faults_;
    std::vector<Fault> open_faults_;
    std::map<void*, size_t> blocks_;
    bool installed_ = false;
};

// Fixture: a fresh module with the test host installed; afterwards the
// host checks that the module left no block, search or file open (set
// check_leaks to false in a test that stops the module half-way), then
// uninstalls and the module is reset again.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    TestHost host;
    bool check_leaks = true;
};
