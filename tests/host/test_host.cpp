// The test host's services, its call log and its fixture.
#include "host/test_host.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Every lambda in TEST_TABLE reaches its host through this pointer, as none of them captures
// anything. install sets it, and uninstall clears it only while it still names the host being
// uninstalled.
TestHost* active_host = nullptr;

TestHost& host()
{
    // Without a host there is no log to write to and no object to return, so the process stops
    // here instead of dereferencing null.
    if (!active_host) {
        std::fprintf(stderr, "a host service was called with no test host installed\n");
        std::abort();
    }
    return *active_host;
}

// Entries are matched to PlatformTable by position alone. put_char and set_color take the same
// argument type and return nothing, so swapping them would still compile.
const PlatformTable TEST_TABLE = {
    [](int16_t ch) { host().put_char(ch); },
    [](const char* text) { host().put_string(text); },
    [](int16_t col, int16_t row) { host().goto_xy(col, row); },
    [](int16_t attr) { host().set_color(attr); },
    []() { return host().read_key(); },
    []() { return host().clock(); },
    [](HostTime* now) { host().time_of_day(now); },
    [](int16_t function, const char* parameter) { return host().menu_function(function, parameter); },
    []() { return host().get_work_path(); },
    [](const char* pattern, uint8_t mask, DosFind* find) { return host().find_first(pattern, mask, find); },
    [](DosFind* find) { return host().find_next(find); },
    [](DosFind* find) { host().find_close(find); },
    [](const char* path, const char* mode) { return host().open_file(path, mode); },
    [](size_t bytes) { return host().allocate(bytes); },
    [](void* block) { host().release(block); },
};

// Bytes as they read in a log line: printable ASCII as is, the rest \xHH.
std::string shown(std::string_view bytes)
{
    std::string out;
    for (char c : bytes) {
        // Where char is signed, 0xC9 would be negative and print as more than two hex digits; the
        // cast keeps it at 201.
        auto b = static_cast<uint8_t>(c);
        // Form feed is below 0x20, so it needs its own test ahead of the range check or it would
        // come out as \x0C.
        if (b == '\f') {
            out += "\\f";
        } else if (b >= 0x20 && b < 0x7F) {
            // Quotes and backslashes pass through unescaped, so a DOS path in a log line keeps its
            // single backslashes.
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out;
}

std::string hex2(int64_t v)
{
    char buf[8];
    // The mask keeps the result at two digits even for a negative argument: -1 gives FF, 0x1F
    // gives 1F.
    std::snprintf(buf, sizeof buf, "%02X", static_cast<int>(v & 0xFF));
    return buf;
}

// One call other than put_char as a token.
std::string token(const HostCall& c)
{
    auto q = [](std::string_view s) { return "\"" + shown(s) + "\""; };
    // For the searches b holds the DOS result: on 0 the token ends in the name found, otherwise in
    // the error number, as in find_next=18.
    auto found = [](const HostCall& c) { return c.b == 0 ? c.extra : std::to_string(c.b); };
    switch (c.fn) {
    // render gathers the values 0 to 255 into quoted runs, so only a character outside that range
    // gets here, such as putc(-1).
    case HostFn::put_char: return "putc(" + std::to_string(c.a) + ")";
    case HostFn::put_string: return "puts(" + q(c.text) + ")";
    case HostFn::goto_xy: return "goto(" + std::to_string(c.a) + "," + std::to_string(c.b) + ")";
    case HostFn::set_color: return "color(" + hex2(c.a) + ")";
    case HostFn::read_key:
        if (c.a == 0)
            return "key()";
        // Space is left out of the quoted form, so it reads as key(32), just as ESC reads as
        // key(27).
        if (c.a > 0x20 && c.a < 0x7F)
            return std::string("key('") + static_cast<char>(c.a) + "')";
        return "key(" + std::to_string(c.a) + ")";
    case HostFn::clock: return "clock=" + std::to_string(c.a);
    case HostFn::time_of_day: return "time=" + std::to_string(c.a);
    case HostFn::menu_function: return "menu(" + std::to_string(c.a) + "," + q(c.text) + ")";
    case HostFn::work_path: return "work_path";
    case HostFn::find_first: return "find_first(" + q(c.text) + "," + hex2(c.a) + ")=" + found(c);
    case HostFn::find_next: return "find_next=" + found(c);
    case HostFn::find_close: return "find_close";
    case HostFn::open_file: return "open(" + q(c.text) + "," + c.extra + ")" + (c.b ? "" : "=null");
    case HostFn::allocate: return "alloc(" + std::to_string(c.a) + ")" + (c.b ? "" : "=null");
    case HostFn::release: return "free(" + std::to_string(c.a) + ")";
    }
    return "?";
}

bool is_plain_char(const HostCall& c) { return c.fn == HostFn::put_char && c.a >= 0 && c.a < 256; }

}  // namespace

std::vector<HostCall> only(const std::vector<HostCall>& calls, std::initializer_list<HostFn> fns)
{
    // The kinds in fns should be distinct: the inner loop does not stop at a match, so a kind
    // named twice would add its calls twice.
    std::vector<HostCall> out;
    for (const auto& c : calls)
        for (HostFn fn : fns)
            if (c.fn == fn)
                out.push_back(c);
    return out;
}

std::string render(const std::vector<HostCall>& calls)
{
    // The first pass turns calls into tokens, the second folds equal neighbours. Folding compares
    // the text, so two frees of different blocks of one size also become a single token with x2.
    std::vector<std::string> tokens;
    for (size_t i = 0; i < calls.size();) {
        if (is_plain_char(calls[i])) {
            std::string run;
            // This loop moves the outer index, so the run takes in as many characters as follow
            // each other and the next token starts at the first other call.
            for (; i < calls.size() && is_plain_char(calls[i]); ++i)
                run += static_cast<char>(calls[i].a);
            tokens.push_back("\"" + shown(run) + "\"");
        } else {
            tokens.push_back(token(calls[i++]));
        }
    }
    std::string out;
    for (size_t i = 0; i < tokens.size();) {
        // j ends at the first token that differs: key() key() key('b') gives j - i = 2 and the
        // text "key() x2", and the scan resumes at key('b').
        size_t j = i + 1;
        while (j < tokens.size() && tokens[j] == tokens[i] && tokens[i][0] != '"')
            ++j;
        if (!out.empty())
            out += ' ';
        out += tokens[i];
        if (j - i > 1)
            out += " x" + std::to_string(j - i);
        i = j;
    }
    return out;
}

TestHost::TestHost() = default;

TestHost::~TestHost()
{
    // A host destroyed while installed would leave active_host dangling. After an explicit
    // uninstall the flag is false and nothing is done here.
    if (installed_)
        uninstall();
}

void TestHost::install()
{
    active_host = this;
    installed_ = true;
    install_platform(&TEST_TABLE);
}

void TestHost::uninstall()
{
    // If another host was installed in the meantime, the seam belongs to that one and must be left
    // alone; this host's own files and blocks are still released below.
    if (active_host == this) {
        active_host = nullptr;
        install_platform(nullptr);
    }
    installed_ = false;
    fs.close_all();
    for (auto& [block, bytes] : blocks_)
        std::free(block);
    // The pointers are dead after the loop, so they must be forgotten, or a second uninstall would
    // free them again.
    blocks_.clear();
}

TestHost& TestHost::type(std::string_view keys)
{
    for (char c : keys)
        add_step({false, static_cast<uint8_t>(c), 0});
    return *this;
}

TestHost& TestHost::key(uint8_t k)
{
    add_step({false, k, 0});
    return *this;
}

TestHost& TestHost::pause(int ms)
{
    add_step({true, 0, ms});
    return *this;
}

int TestHost::keys_left() const
{
    int n = 0;
    for (const auto& step : script_)
        n += !step.is_pause;
    return n;
}

void TestHost::add_step(Step step)
{
    // A step added to an empty script is at the head at once, so its time counts from now. For a
    // later step read_key sets head_since_ when the steps before it are done.
    if (script_.empty())
        head_since_ = now_ms_;
    script_.push_back(step);
    // New input gives the module the full idle_poll_limit again.
    idle_polls_ = 0;
}

// Time passes while the module polls; a module that polls on after the
// script ran out is stopped.
void TestHost::poll()
{
    now_ms_ += POLL_STEP_MS;
    // While steps remain, the short circuit leaves idle_polls_ alone, so waiting out a long pause
    // never counts as hanging. With a limit of 50, fifty idle polls pass and the next one fails.
    if (!script_.empty() || ++idle_polls_ <= idle_poll_limit)
        return;
    hung_ = true;
    // The min keeps the start of the range inside a log of fewer than 40 calls.
    std::vector<HostCall> tail(log.end() - std::min<size_t>(log.size(), 40), log.end());
    std::string what = "the key script ran out and the module went on polling (" +
                       std::to_string(idle_poll_limit) + " polls)";
    ADD_FAILURE() << what << "; last calls: " << render(tail);
    // ADD_FAILURE only records and returns; the throw is what gets control out of the module's
    // loop.
    throw HostHang(what);
}

std::vector<HostCall> TestHost::terminal_calls() const
{
    return only(log, {HostFn::put_char, HostFn::put_string, HostFn::goto_xy, HostFn::set_color});
}

int TestHost::count(HostFn fn) const
{
    int n = 0;
    for (const auto& c : log)
        n += c.fn == fn;
    return n;
}

void TestHost::put_char(int16_t ch)
{
    // The log keeps the full value while the oracle gets the low byte: -1 is logged as -1 and
    // drawn as 0xFF.
    record(HostFn::put_char, ch);
    oracle.put_char(static_cast<uint8_t>(ch));
}

void TestHost::put_string(const char* text)
{
    // The log copies the text into a std::string, so text must not be null.
    record(HostFn::put_string, 0, 0, text);
    oracle.put_string(text);
}

void TestHost::goto_xy(int16_t col, int16_t row)
{
    record(HostFn::goto_xy, col, row);
    oracle.goto_xy(col, row);
}

void TestHost::set_color(int16_t attr)
{
    record(HostFn::set_color, attr);
    oracle.set_color(static_cast<uint8_t>(attr));
}

int16_t TestHost::read_key()
{
    while (!script_.empty() && script_.front().is_pause && now_ms_ >= head_since_ + script_.front().ms) {
        // The next pause starts where this one ended, not at the poll that noticed it. With
        // pause(7).pause(8) the read at 10 ms ends the first and sets head_since_ to 7, so the
        // second is over at 15 ms.
        head_since_ += script_.front().ms;
        script_.pop_front();
    }
    if (script_.empty() || script_.front().is_pause) {
        oracle.flush();  // the host sends before it waits
        // The pauses were checked before time moves, so this read still answers 0 even if the poll
        // completes the pause; the next read gets the key. If poll throws, the read is not logged.
        poll();
        record(HostFn::read_key, 0);
        return 0;
    }
    // After the first difference the check stays off for the rest of the host's life, so one bad
    // picture gives one report.
    if (verify_screen_at_each_key && !screen_failed_) {
        std::string diff = screen_diff();
        if (!diff.empty()) {
            screen_failed_ = true;
            ADD_FAILURE() << "before key " << keys_given_ + 1 << " the screen is not the mirror:\n" << diff;
        }
    }
    uint8_t k = script_.front().key;
    script_.pop_front();
    head_since_ = now_ms_;
    idle_polls_ = 0;
    ++keys_given_;
    record(HostFn::read_key, k);
    return k;
}

uint32_t TestHost::clock()
{
    poll();
    // Time has moved before the division: on a new host the first call answers 5 / 55 = 0, and the
    // eleventh poll reaches 55 ms and answers 1.
    auto value = static_cast<uint32_t>(now_ms_ / HOST_TICK_MS);
    record(HostFn::clock, value);
    return value;
}

void TestHost::time_of_day(HostTime* now)
{
    poll();
    auto value = static_cast<uint32_t>(now_ms_ / HOST_TIME_UNIT_MS);
    for (int i = 0; i < 4; ++i)
        now->bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    record(HostFn::time_of_day, static_cast<int32_t>(value));
}

int16_t TestHost::menu_function(int16_t function, const char* parameter)
{
    // Logged before the callback runs, so host calls made inside on_menu come after it in the log.
    record(HostFn::menu_function, function, 0, parameter);
    oracle.flush();
    // Calling an empty std::function would throw, so a test that sets no callback gets 0.
    int16_t result = on_menu ? on_menu(function, parameter) : 0;
    oracle.invalidate();
    return result;
}

const char* TestHost::get_work_path()
{
    record(HostFn::work_path, 0, 0, work_path);
    // The pointer is into work_path itself, so a test that assigns work_path may invalidate one
    // handed out earlier.
    return work_path.c_str();
}

int16_t TestHost::find_first(const char* pattern, uint8_t attr_mask, DosFind* find)
{
    int16_t result = fs.find_first(pattern, attr_mask, find);
    // The search has to run before it is logged, since the entry holds its result, and the name is
    // read only when that result is 0.
    record(HostFn::find_first, attr_mask, result, pattern, result == 0 ? find->name : "");
    return result;
}

int16_t TestHost::find_next(DosFind* find)
{
    int16_t result = fs.find_next(find);
    record(HostFn::find_next, 0, result, "", result == 0 ? find->name : "");
    return result;
}

void TestHost::find_close(DosFind* find)
{
    record(HostFn::find_close);
    fs.find_close(find);
}

FILE* TestHost::open_file(const char* path, const char* mode)
{
    bool refused = false;
    // The loop goes on after a refusal so that each matching fault counts this open. An open that
    // does not match is not counted, as fault_hits is then never called.
    for (auto& f : open_faults_)
        if (open_fault_matches(f, path, mode) && fault_hits(f))
            refused = true;
    FILE* file = refused ? nullptr : fs.open(path, mode);
    record(HostFn::open_file, 0, file != nullptr, path, mode);
    return file;
}

void* TestHost::allocate(size_t bytes)
{
    bool refused = false;
    for (auto& f : alloc_faults_)
        if (fault_hits(f))
            refused = true;
    // malloc(0) may return null, which would look like a refusal, so one byte is requested;
    // blocks_ still keeps the size asked for.
    void* block = refused ? nullptr : std::malloc(bytes ? bytes : 1);
    if (block)
        blocks_[block] = bytes;
    record(HostFn::allocate, static_cast<int64_t>(bytes), block != nullptr);
    return block;
}

void TestHost::release(void* block)
{
    auto it = blocks_.find(block);
    // Null and unknown pointers are both logged as 0. Null ends quietly below, while an unknown
    // pointer fails the test and is never passed to std::free.
    record(HostFn::release, it == blocks_.end() ? 0 : static_cast<int64_t>(it->second));
    if (!block)
        return;
    if (it == blocks_.end()) {
        ADD_FAILURE() << "the module freed a block the host never gave out (or freed it twice)";
        return;
    }
    std::free(block);
    blocks_.erase(it);
}

void TestHost::fail_allocation(int nth, bool from_then_on)
{
    alloc_faults_.push_back({"", "", nth, from_then_on});
}

void TestHost::fail_open(std::string path, std::string mode, int nth, bool from_then_on)
{
    open_faults_.push_back({std::move(path), std::move(mode), nth, from_then_on});
}

void TestHost::clear_faults()
{
    alloc_faults_.clear();
    open_faults_.clear();
}

// Counts one more call against the fault; true when this one fails.
bool TestHost::fault_hits(Fault& f)
{
    // seen counts from 1, so nth = 2 fails the second call alone, or with from_then_on the second,
    // third and so on.
    ++f.seen;
    return f.seen == f.nth || (f.from_then_on && f.seen > f.nth);
}

bool TestHost::open_fault_matches(const Fault& f, const char* path, const char* mode) const
{
    if (!f.mode.empty() && f.mode != mode)
        return false;
    if (f.path.empty())
        return true;
    std::string full = fs.absolute(path);
    // A colon or backslash marks a path, which is made absolute before comparing; a bare name is
    // compared with what follows the last backslash, VIEW.PTR in A:\VIEW.PTR.
    if (f.path.find_first_of(":\\") != std::string::npos)
        return dos_iequal(fs.absolute(f.path), full);
    return dos_iequal(f.path, full.substr(full.rfind('\\') + 1));
}

void TestHost::expect_no_leaks() const
{
    EXPECT_EQ(blocks_.size(), 0u) << "heap blocks the module did not free";
    EXPECT_EQ(fs.open_searches(), 0) << "directory searches the module did not close";
    EXPECT_EQ(fs.open_files(), 0) << "files the module did not close";
}

void HostTest::SetUp()
{
    reset_module_state();
    host.install();
}

void HostTest::TearDown()
{
    // The leak check has to come before uninstall, which empties blocks_ and closes the files. A
    // hung module was cut off by an exception, so what it still holds says nothing about leaks.
    if (check_leaks && !host.hung())
        host.expect_no_leaks();
    host.uninstall();
    reset_module_state();
}
