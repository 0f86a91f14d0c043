// The question, the wait for its answer and the choice it gives.
#include "platform/wire/terminal_probe.h"

#include <algorithm>

#include "platform/wire/stop_signals.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// U+28FF in UTF-8; see the header for why this character.
constexpr const char* PROBE_CHARACTER = "\xe2\xa3\xbf";
constexpr int UTF8_COLUMN = 2;   // after one column
constexpr int CP437_COLUMN = 4;  // after three

void decide(TerminalProbe& p, ProbeOutcome outcome)
{
    p.outcome = outcome;
    switch (outcome) {
    case ProbeOutcome::utf8: p.charset = Charset::utf8; break;
    case ProbeOutcome::cp437: p.charset = Charset::cp437; break;
    default: p.charset = p.fallback; break;
    }
}

milliseconds since(SteadyClock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(SteadyClock::now() - start);
}

}  // namespace

std::string probe_question() { return std::string("\x1b[1;1H") + PROBE_CHARACTER + "\x1b[6n"; }

std::string probe_erasure(const TerminalProbe& p)
{
    return "\x1b[1;1H" + std::string(p.outcome == ProbeOutcome::utf8 ? 1 : 3, ' ') + "\x1b[1;1H";
}

// Only the first answer counts; the translator drops any other.
void probe_feed(TerminalProbe& p, KeyTranslator& t, std::string_view bytes, milliseconds at,
                std::string& keys)
{
    t.drop_reports = true;
    if (!bytes.empty())
        p.last_byte_at = at;
    for (char ch : bytes)
        translate_key_byte(t, static_cast<uint8_t>(ch), keys);
    if (t.report && !probe_done(p)) {
        int col = t.report->col;
        decide(p, col == UTF8_COLUMN    ? ProbeOutcome::utf8
                  : col == CP437_COLUMN ? ProbeOutcome::cp437
                                        : ProbeOutcome::other);
    }
    t.report.reset();
}

void probe_elapsed(TerminalProbe& p, KeyTranslator& t, milliseconds at, std::string& keys)
{
    if (!t.held.empty() && at - p.last_byte_at >= translate_key_wait(t))
        translate_key_timeout(t, keys);
    if (!probe_done(p) && at >= PROBE_WAIT)
        decide(p, ProbeOutcome::no_answer);
}

// The question and the erasure go straight to the connection: nothing else
// has written to the terminal yet. Each wait ends when the answer is due at
// the latest, or sooner when the translator holds an ESC whose wait ends.
TerminalProbe probe_terminal(Connection& c, Charset fallback, KeyTranslator& t, InputQueue& keys)
{
    TerminalProbe p;
    p.fallback = fallback;
    auto asked = SteadyClock::now();
    bool asking = c.write_all(probe_question());
    std::string translated;
    while (asking && !probe_done(p) && stop_signal() == 0) {
        probe_elapsed(p, t, since(asked), translated);
        input_push(keys, translated);
        translated.clear();
        size_t room = input_read_room(keys);
        if (probe_done(p) || room == 0)
            break;
        milliseconds until = PROBE_WAIT;
        if (!t.held.empty())
            until = std::min(until, p.last_byte_at + translate_key_wait(t));
        uint8_t buf[256];
        long got =
            c.read(buf, room, static_cast<int>(std::max(until - since(asked), milliseconds{0}).count()));
        if (got < 0)
            break;
        probe_feed(p, t, {reinterpret_cast<const char*>(buf), static_cast<size_t>(got)}, since(asked),
                   translated);
        input_push(keys, translated);
        translated.clear();
    }
    // A caller who went, a stop signal or a flood ends the wait early.
    if (!probe_done(p))
        decide(p, ProbeOutcome::no_answer);
    if (asking && !c.gone() && stop_signal() == 0)
        c.write_all(probe_erasure(p));
    return p;
}
