// Fuzzes what reads the caller's keys: the key translator, first behind the
// start-up probe of the terminal's character set, then on its own as the key
// poll drives it. The input is a series of steps, each a header byte and
// the bytes it names: the low five bits give a read of 1 to 32 bytes, bit 5
// lets time pass after it (the next byte, in 8 ms units), bit 6 forces the
// translator's time-out as if its wait had run out, and bit 7 is kept for
// the mode. The first header's bit 7 switches the translation on (the
// default) or off (--classic). Probe answers and their timing come from the
// bytes and the passing time themselves; the corpus holds real answers.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/wire/key_translate.h"
#include "platform/wire/terminal_probe.h"

namespace {

using std::chrono::milliseconds;

// Longer than any sequence the translator holds, with room for a report.
constexpr size_t HELD_MOST = 32;

// Bytes fed, keys out: no byte ever turns into more than one key, and no
// key is ever NUL ("no key" to the browser).
struct Tally {
    size_t bytes = 0;
    std::string keys;
};

void check_keys(const Tally& tally)
{
    FUZZ_CHECK(tally.keys.size() <= tally.bytes);
    FUZZ_CHECK(tally.keys.find('\0') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    KeyTranslator t;
    t.enabled = (data[0] & 0x80) == 0;
    TerminalProbe probe;
    probe.fallback = Charset::utf8;
    Tally tally;
    milliseconds now{0};
    milliseconds last_byte{0};
    size_t i = 0;
    while (i < size) {
        const uint8_t header = data[i++];
        const size_t want = 1 + (header & 0x1F);
        const size_t n = want < size - i ? want : size - i;
        std::string_view bytes(reinterpret_cast<const char*>(data + i), n);
        i += n;
        tally.bytes += n;
        if (!probe_done(probe)) {
            probe_feed(probe, t, bytes, now, tally.keys);
        } else {
            for (char ch : bytes)
                translate_key_byte(t, static_cast<uint8_t>(ch), tally.keys);
        }
        if (n > 0)
            last_byte = now;
        FUZZ_CHECK(t.held.size() <= HELD_MOST);
        if ((header & 0x20) && i < size)
            now += milliseconds(8 * data[i++]);
        if (header & 0x40)
            now = last_byte + translate_key_wait(t) + SEQUENCE_WAIT;
        if (!probe_done(probe)) {
            probe_elapsed(probe, t, now, tally.keys);
            // Past its wait the probe has decided, answered or not.
            FUZZ_CHECK(now < PROBE_WAIT || probe_done(probe));
        } else if (translate_key_wait(t).count() > 0 && now - last_byte >= translate_key_wait(t)) {
            translate_key_timeout(t, tally.keys);
        }
        // Nothing is held once its wait has run out.
        if (now - last_byte >= SEQUENCE_WAIT)
            FUZZ_CHECK(t.held.empty());
        check_keys(tally);
    }
    // The caller stops typing: everything held comes out or goes, and the
    // probe decides.
    now = last_byte + SEQUENCE_WAIT + PROBE_WAIT;
    probe_elapsed(probe, t, now, tally.keys);
    FUZZ_CHECK(probe_done(probe));
    if (!t.held.empty())
        translate_key_timeout(t, tally.keys);
    FUZZ_CHECK(t.held.empty());
    // A lone ESC that went out waits for its rest no longer than that.
    if (translate_key_wait(t).count() > 0)
        translate_key_timeout(t, tally.keys);
    FUZZ_CHECK(translate_key_wait(t).count() == 0);
    check_keys(tally);
    return 0;
}
