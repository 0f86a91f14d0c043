// The host services the browser calls during a session, as the platform
// table it runs on: the terminal through the encoder, keys through the key
// reader, the clocks, the menu functions, the browser's files as watched
// streams, and its heap.
//
// The browser's heap blocks are noted as they come and go: a session that
// ends unwinds the browser past its own clean-up (a prompt's or the pager's
// saved screen), so whatever it still holds is freed once it is done.
#include <stdlib.h>

#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "platform.h"
#include "platform/door/host_clock.h"
#include "platform/door/menu_binding.h"
#include "platform/door/module_streams.h"
#include "platform/door/session_state.h"
#include "platform/files/archive_view.h"
#include "platform/files/dosfs.h"
#include "platform/files/text_view.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// The browser's prompts that type the keys they get, as they show on row
// 23 with the cursor after them: there a cursor key types nothing.
constexpr std::string_view TYPING_PROMPTS[] = {"Enter search string : ", "Select drive leter: "};

bool at_typing_prompt()
{
    if (!session->input.translator.enabled)
        return false;
    for (std::string_view prompt : TYPING_PROMPTS) {
        if (encoder_cursor_row_starts_with(session->encoder, 23, prompt))
            return true;
    }
    return false;
}

// A waiting key at once; otherwise the output goes out and the host sleeps
// in poll() until input or the next moment the browser could act on
// without it (next_deadline, and the clock's ticks while the browser reads
// the clock), so an idle session costs no CPU and no wakeups. What is held
// back and when is the key reader's (key_reader.h).
int16_t host_read_key()
{
    look_at_connection();
    check_session();
    // The idle refresh is waited for only by the browser's key wait, which
    // reads the time of day before each poll; its escape check does not.
    bool key_wait = std::exchange(session->time_read_last, false);
    KeyPoll poll;
    poll.tick_origin = session->start;
    poll.tick = CLOCK_TICK;
    poll.before_sleep = session_flush;
    poll.typing = at_typing_prompt();
    poll.wake_by = next_deadline(key_wait);
    int16_t key = key_reader_poll(session->input, poll);
    session->busy_since = clock_now();
    if (key != 0 && !session->result_line.empty()) {
        session->result_line.clear();
        paint_status_row("", BLANK_COLOR);
    }
    return key;
}

uint32_t host_clock()
{
    auto at = clock_now();
    uint32_t ticks = clock_ticks(at - session->start);
    key_reader_saw_clock(session->input, ticks);
    flush_if_busy(at);
    return ticks;
}

void host_time_of_day(HostTime* now)
{
    auto elapsed = clock_now() - session->start;
    if (session->time_read_last)
        session->refresh_at = session->time_seen + 2;
    session->time_read_last = true;
    session->time_seen = time_of_day_units(elapsed);
    time_of_day_record(elapsed, now);
}

void host_put_char(int16_t ch) { encoder_put_char(session->encoder, static_cast<uint8_t>(ch)); }

// The browser clears the screen after a transfer; the host's message about
// it stays on row 25 until the next key.
void host_put_string(const char* text)
{
    encoder_put_string(session->encoder, text);
    if (std::strchr(text, '\f') && !session->result_line.empty())
        paint_status_row(session->result_line, MESSAGE_COLOR);
}

void host_goto_xy(int16_t col, int16_t row) { encoder_goto(session->encoder, col, row); }

void host_set_color(int16_t attr) { encoder_set_color(session->encoder, static_cast<uint8_t>(attr)); }

// Nothing more is done for a session that is over (a packer stopped by the
// caller's going is not followed by the download of its archive).
int16_t host_menu(int16_t function, const char* parameter)
{
    if (session_over())
        return 1;
    session_flush();
    return host_menu_function(function, parameter);
}

const char* host_work_path() { return "A:\\"; }

// A file the browser reads from a drive is one it views (the pager is its
// only reader of the drives' files); the viewing ends when it is closed.
bool is_viewed_file(const char* path, const char* mode)
{
    return std::string_view(mode) == "rb" && path[0] != '\0' && path[1] == ':' && path[0] != 'A' &&
           path[0] != 'a';
}

// The browser's files, opened through the DOS view and watched, so that a
// read or write fails once the session is over. A text file it reads from a
// drive comes in DOS form, and an archive as the listing of what it holds,
// unless --classic says byte for byte; writes,
// VIEW.PTR and the work folder's own files are opened as they are. VIEW.PTR
// may take only what the sysop allows, or the automatic bound.
FILE* host_open_file(const char* path, const char* mode)
{
    FILE* opened = dosfs_open(path, mode);
    if (!opened)
        return nullptr;
    TextViewIo view;
    if (!session->options.classic && text_view_applies(path, mode)) {
        opened = text_view_open(archive_view_open(opened, path, session_over), &view);
        if (!opened)
            return nullptr;
    }
    StreamRules rules;
    rules.session_over = session_over;
    rules.working = session_show_work;
    if (std::string_view(mode) == "wb" && is_view_index(path)) {
        auto limit = static_cast<uint64_t>(session->options.view_index_limit);
        rules.write_limit = limit != 0 ? limit : automatic_view_index_limit(".");
        rules.tell = session_notice;
        // The browser indexes the file it has just opened to view.
        rules.indexed = session->last_read;
    }
    if (is_viewed_file(path, mode))
        rules.closed = session_viewing_ended;
    FILE* watched = watch_stream(opened, mode, rules, &view);
    if (watched && std::string_view(mode) == "rb" && !is_view_index(path))
        session->last_read = watched;
    return watched;
}

// A block the bookkeeping cannot note is refused, as a failed malloc is.
void* heap_allocate_block(size_t bytes)
{
    void* block = malloc(bytes);
    if (!block)
        return nullptr;
    try {
        session->blocks.insert(block);
    } catch (const std::bad_alloc&) {
        free(block);
        return nullptr;
    }
    return block;
}

void heap_release_block(void* block)
{
    if (session)
        session->blocks.erase(block);
    free(block);
}

}  // namespace

void release_left_blocks(HostSession& s)
{
    for (void* block : s.blocks)
        free(block);
    s.blocks.clear();
}

const PlatformTable LINUX_PLATFORM = {
    .put_char = host_put_char,
    .put_string = host_put_string,
    .goto_xy = host_goto_xy,
    .set_color = host_set_color,
    .read_key = host_read_key,
    .clock = host_clock,
    .time_of_day = host_time_of_day,
    .menu_function = host_menu,
    .work_path = host_work_path,
    .find_first = dosfs_find_first,
    .find_next = dosfs_find_next,
    .find_close = dosfs_find_close,
    .open_file = host_open_file,
    .allocate = heap_allocate_block,
    .release = heap_release_block,
};
