// The caller's session as the menu functions see it: output to flush, a
// host message for the caller, a pause that a stop cuts short, and the
// connection handed to a child program, watched while it runs, and taken
// back.
//
// A session is over once the caller has gone (end of input, EIO, an error
// on the connection, a telnet violation), a stop signal has come (SIGHUP,
// SIGTERM, SIGINT) or the caller's time is up. From then on every wait
// here returns at once, so whatever runs ends within moments.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/door/download_log.h"
#include "platform/door/options.h"
#include "platform/downloads/download_limits.h"
#include "platform/wire/connection.h"

// The settings the session runs with.
const Options& session_options();

// Writes every byte still waiting for the caller.
void session_flush();

// Shows a line of the host's own on the caller's screen at once (printable
// ASCII only; the text should not end in a line break). The cursor and the
// colour the browser had are put back afterwards.
void session_say(const std::string& text);

// Shows a notice about the file being viewed on row 25, as session_say
// does; it is cleared once that viewing ends.
void session_notice(const std::string& text);

// The file viewed has been closed: a notice about it leaves row 25 (with
// the next flush).
void session_viewing_ended();

// True once the session is over, as above; asked while the browser works
// (its file reads, the DOS search) and by long menu functions.
bool session_over();

// The browser is working between key polls (its index build, its search,
// a scan of the tree): what it has drawn goes out once it has worked a
// while without waiting for a key, and again after each such stretch. The
// long loops call this as they go.
void session_show_work();

// Waits for length, or less when the session ends meanwhile.
void session_pause(std::chrono::milliseconds length);

// Flushes, gives the terminal back its own mode (local mode), and returns the
// descriptors to join to the child's standard input and output. On a telnet
// connection these are pipes that session_wait_child relays.
ChildIo session_hand_over();

// While a child program has the connection: waits for its pidfd (child_fd)
// or cancel_fd, at most timeout_ms (-1: no limit), carrying its bytes to and
// from the caller where the connection needs it, and watching for the end
// of the session without reading what the child reads.
ChildWait session_wait_child(int child_fd, int cancel_fd, int timeout_ms);

// After the child: raw mode again, any input the child left is dropped, and
// the encoder's belief about the terminal's cells, cursor and colour is
// dropped, so the next flush sends the whole picture again, row 25 too.
void session_take_back();

// After a download command: what the caller's side still sends (a ZMODEM
// receiver's headers and data, the OO that ends a session, CAN and BS of
// an abort, XON and XOFF) is dropped as it comes, and the caller's own keys
// pass at once, until --frame-quiet has passed without a frame, so none of
// it turns into keys (see key_reader_watch_frames).
void session_watch_line();

// While the host works without the browser (packing TAGLIST.ZIP): true when
// the caller has pressed ESC or Ctrl-X since the last look; other keys
// typed meanwhile are dropped.
bool session_cancel_key();

// Waits for the caller's next key, as the browser's key read does, for a
// question of the host's own: the key, or 0 once the session is over.
int16_t session_wait_key();

// Writes text, which the cells from col, row on show, again as a hyperlink
// to url where the terminal shows UTF-8, as the terminals that open links
// do; a CP437 terminal gets nothing more.
void session_hyperlink(int col, int row, const std::string& url, const std::string& text);

// The session's download log: its node, alias and session (null without).
const DownloadLog* session_log();

// Notes a file offered to the caller in the session's download log.
void session_log_file(const FileEvent& event);

// What the caller may still take in this session (null without one).
DownloadAllowance* session_allowance();

// What the drop file says of the caller, for the session's limits.
struct SessionCaller {
    int minutes = -1;         // time left; -1: no limit
    std::string alias;        // as the drop file gives it, shown (printable); empty without one
    int security_level = -1;  // -1: none given
    // Files uploaded and downloaded, as the drop file counts them; -1: not
    // given.
    int64_t uploads = -1;
    int64_t downloads = -1;
};

// Where the session takes the time from: the monotonic clock, or a test's
// virtual one, which then moves only as the connection's waits say.
using SessionClock = std::chrono::steady_clock::time_point (*)();

// Runs the browser for one caller on a connection that has been started,
// with the caller's minutes of time left, until the caller leaves, the
// connection goes, a stop signal comes or the time is up; the exit status.
// The end of the session, and why, goes into log.
int session_run(const Options& options, std::unique_ptr<Connection> connection, const SessionCaller& caller,
                DownloadLog& log, SessionClock clock = std::chrono::steady_clock::now);
