// The key queue and the key reader.
//
// The queue is a 128-slot ring the module fills itself; it has no full state,
// so a 128th unread key makes it read as empty. The reader polls the host in
// a tight loop (the host sleeps inside HostReadKey when nothing is waiting)
// and runs the file pane's refresh once per call after a pause in typing.
#include "screen/keys.h"

#include "platform.h"
#include "state.h"
#include "tree/listing.h"

namespace {

bool queue_empty() { return key_queue.read_index == key_queue.write_index; }

uint8_t take_queued_key()
{
    uint8_t key = key_queue.keys[key_queue.read_index];
    key_queue.read_index = static_cast<int16_t>((key_queue.read_index + 1) % KEY_QUEUE_SIZE);
    return key;
}

int32_t time_value(const HostTime& t)
{
    uint32_t v = static_cast<uint32_t>(t.bytes[0]) | static_cast<uint32_t>(t.bytes[1]) << 8 |
                 static_cast<uint32_t>(t.bytes[2]) << 16 | static_cast<uint32_t>(t.bytes[3]) << 24;
    return static_cast<int32_t>(v);
}

int32_t time_now()
{
    HostTime t{};
    HostTimeOfDay(&t);
    return time_value(t);
}

}  // namespace

void push_key(uint8_t key)
{
    key_queue.keys[key_queue.write_index] = key;
    key_queue.write_index = static_cast<int16_t>((key_queue.write_index + 1) % KEY_QUEUE_SIZE);
}

uint8_t read_key()
{
    if (!queue_empty())
        return take_queued_key();
    int32_t start = time_now();
    bool refreshed = false;
    for (;;) {
        if (!queue_empty())
            return take_queued_key();
        int32_t now = time_now();
        if (!refreshed && int64_t{now} > int64_t{start} + 1 && idle_refresh_busy == 0) {
            idle_refresh_busy = 1;
            refresh_file_pane();
            idle_refresh_busy = 0;
            refreshed = true;
        }
        uint8_t key = static_cast<uint8_t>(HostReadKey() & 0xFF);
        if (key != 0)
            return key;
    }
}

uint8_t escape_check()
{
    uint32_t reference = HostClock();
    int16_t remaining = ESCAPE_WAIT_TICKS;
    bool other_input = false;
    while (remaining > 0) {
        uint32_t now = HostClock();
        if (now != reference) {
            remaining--;
            reference = HostClock();
        }
        uint8_t key = static_cast<uint8_t>(HostReadKey() & 0xFF);
        if (key != 0 && key != KEY_ESC)
            other_input = true;
    }
    return other_input ? 0 : KEY_ESC;
}

uint8_t upper_key(uint8_t key) { return key >= 'a' && key <= 'z' ? static_cast<uint8_t>(key - 32) : key; }

void reset_key_queue()
{
    key_queue.read_index = 0;
    key_queue.write_index = 0;
}
