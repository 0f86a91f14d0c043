// Fuzzes the telnet layer. The first byte says how the rest is cut into reads
// (1 to 64 bytes each) and whether binary input is switched on and off
// between reads; the rest is what the caller sends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/wire/telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t control = data[0];
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t chunk = 1 + (control >> 2);

    Telnet t;
    std::string wire = (control & 1) ? t.start_negotiation() : std::string();
    const size_t offered = wire.size();
    std::string keys;
    for (size_t i = 0; i < input.size(); i += chunk) {
        if (control & 2)
            t.set_binary_input((i / chunk) % 2 == 1);
        bool ok = t.feed(input.substr(i, chunk), keys, wire);
        FUZZ_CHECK(ok == !t.violated());
    }
    // Nothing the caller sends is ever amplified: no inflation, no leak of a
    // sub-negotiation, and at most one answer per request.
    FUZZ_CHECK(keys.size() <= input.size());
    FUZZ_CHECK(wire.size() - offered <= input.size());

    // Whatever Varok sends, the far end decodes back byte for byte.
    Telnet near, far;
    far.set_binary_input(true);
    std::string encoded, back, answers;
    near.encode(keys, encoded);
    FUZZ_CHECK(far.feed(encoded, back, answers));
    FUZZ_CHECK(back == keys);
    FUZZ_CHECK(answers.empty());
    return 0;
}
