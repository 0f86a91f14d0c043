// Fuzzes the DOOR32.SYS and DOOR.SYS parsers with the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/door/dropfile.h"

namespace {

bool printable(const std::string& s)
{
    for (char c : s) {
        if (c < 32 || c > 126)
            return false;
    }
    return true;
}

// A parse either gives sane fields or a message that names the file and
// carries nothing from the file but printable ASCII.
void check(bool ok, const DropFile& d, const std::string& error)
{
    if (!ok) {
        FUZZ_CHECK(error.rfind("DROP: ", 0) == 0);
        FUZZ_CHECK(printable(error));
        return;
    }
    FUZZ_CHECK(printable(d.alias) && printable(d.user_name));
    FUZZ_CHECK(d.minutes_left >= -1 && d.minutes_left <= 1440);
    FUZZ_CHECK(d.handle >= -1);
    FUZZ_CHECK(d.node >= 0 && d.screen_rows >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    DropFile d;
    std::string error;
    bool ok = parse_door32(text, "DROP", d, error);
    check(ok, d, error);
    DropFile s;
    error.clear();
    ok = parse_door_sys(text, "DROP", s, error);
    check(ok, s, error);
    return 0;
}
