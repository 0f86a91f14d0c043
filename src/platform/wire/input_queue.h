// The caller's keys read ahead of the browser, translated, not yet handed
// out: a ring of fixed size.
//
// The host reads from the connection only while the ring has room for what
// one read can bring (read_room), so the read-ahead stays bounded as a
// terminal's line discipline keeps it: the kernel's buffers and TCP's flow
// control hold the rest of a flood, and a hang-up behind it is still seen.
// Taking a key is O(1) whatever waits behind it.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

struct InputQueue {
    static constexpr size_t SIZE = 4096;
    std::array<char, SIZE> slots{};
    // Whether each key came of a terminal's key sequence (a cursor key's
    // keypad digit) rather than being typed as it is.
    std::array<bool, SIZE> from_sequence{};
    size_t first = 0;  // slot of the next key to hand out
    size_t count = 0;
};

inline bool input_empty(const InputQueue& q) { return q.count == 0; }

inline size_t input_free(const InputQueue& q) { return InputQueue::SIZE - q.count; }

// The most bytes one read may take: what they and a sequence the translator
// still holds (at most 32 bytes) can turn into fits; 0 when the ring is full.
inline size_t input_read_room(const InputQueue& q)
{
    constexpr size_t HELD_MARGIN = 64;
    constexpr size_t READ_MOST = 256;
    size_t free = input_free(q);
    if (free <= HELD_MARGIN)
        return 0;
    return free - HELD_MARGIN < READ_MOST ? free - HELD_MARGIN : READ_MOST;
}

// Appends what fits of keys; returns how many were taken.
inline size_t input_push(InputQueue& q, std::string_view keys, bool from_sequence = false)
{
    size_t n = keys.size() < input_free(q) ? keys.size() : input_free(q);
    for (size_t i = 0; i < n; ++i) {
        size_t slot = (q.first + q.count + i) % InputQueue::SIZE;
        q.slots[slot] = keys[i];
        q.from_sequence[slot] = from_sequence;
    }
    q.count += n;
    return n;
}

// The next key, or 0 when none waits; from_sequence (when given) gets
// whether it came of a key sequence.
inline char input_take(InputQueue& q, bool* from_sequence = nullptr)
{
    if (q.count == 0)
        return 0;
    char key = q.slots[q.first];
    if (from_sequence)
        *from_sequence = q.from_sequence[q.first];
    q.first = (q.first + 1) % InputQueue::SIZE;
    --q.count;
    return key;
}

inline void input_clear(InputQueue& q)
{
    q.first = 0;
    q.count = 0;
}
