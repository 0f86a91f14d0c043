// What the caller's terminal showed at an earlier moment of a test.
//
// The host's log keeps every terminal call in order, so replaying the calls
// logged before a given entry into a fresh oracle gives the terminal as it
// stood then: for instance while a prompt waited for its key, which the
// test cannot look at while the module runs. The oracle must start as the
// test's own did (a fresh one, the same charset), and the log must not have
// been cleared before the moment asked for.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/test_host.h"

// Replays the terminal calls of log[0, end) into o; a menu function drops
// the encoder's belief, as the host does.
inline void replay_terminal(const std::vector<HostCall>& log, size_t end, Oracle& o)
{
    for (size_t i = 0; i < end && i < log.size(); ++i) {
        const HostCall& c = log[i];
        switch (c.fn) {
        case HostFn::put_char: o.put_char(static_cast<uint8_t>(c.a)); break;
        case HostFn::put_string: o.put_string(c.text.c_str()); break;
        case HostFn::goto_xy: o.goto_xy(static_cast<int>(c.a), static_cast<int>(c.b)); break;
        case HostFn::set_color: o.set_color(static_cast<uint8_t>(c.a)); break;
        case HostFn::menu_function: o.invalidate(); break;
        default: break;
        }
    }
}

// Index of the first read_key entry at or after from: the module's first
// poll of the terminal from then on. log.size() when there is none.
inline size_t first_poll(const std::vector<HostCall>& log, size_t from = 0)
{
    for (size_t i = from; i < log.size(); ++i)
        if (log[i].fn == HostFn::read_key)
            return i;
    return log.size();
}

// Index of the read_key entry that handed out the nth (1-based) key equal
// to key; log.size() when there is none.
inline size_t key_handed_out(const std::vector<HostCall>& log, uint8_t key, int nth = 1)
{
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i].fn == HostFn::read_key && log[i].a == key && --nth == 0)
            return i;
    return log.size();
}

// Index of the first put_char of a run of consecutive put_char entries that
// spells text, at or after from; std::string::npos when there is none.
inline size_t text_sent_at(const std::vector<HostCall>& log, const std::string& text, size_t from = 0)
{
    for (size_t i = from; i + text.size() <= log.size(); ++i) {
        size_t n = 0;
        while (n < text.size() && log[i + n].fn == HostFn::put_char &&
               log[i + n].a == static_cast<uint8_t>(text[n]))
            ++n;
        if (n == text.size())
            return i;
    }
    return std::string::npos;
}
