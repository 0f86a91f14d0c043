// The tag store: one bit per slot (tree index, file position), slot =
// 300 x tree index + file position in 32-bit arithmetic. Tags record
// positions in the sorted listing, never names.
#include "tree/tags.h"

#include <cstring>

#include "list/list_view.h"
#include "platform.h"
#include "screen/prompt.h"
#include "screen/window.h"
#include "state.h"
#include "tree/file_pane.h"
#include "tree/listing.h"

namespace {

constexpr uint8_t TAG_BIT_MASKS[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};

int32_t slot_of(int16_t directory, int16_t file) { return int32_t{MAX_FILES} * directory + file; }

// Tags or untags every file of the highlighted directory and repaints the
// file pane without a highlight so the markers show.
void mark_directory(bool tagged)
{
    SavedWindow saved;
    save_window(saved, 1, 1, 1, 1);
    if (file_pane_stale == 1)
        read_directory(selected_tree_index, 1);
    for (int16_t f = 0; f <= last_file_index; ++f) {
        if (tagged)
            set_tag(selected_tree_index, f);
        else
            clear_tag(selected_tree_index, f);
    }
    repaint_file_pane();
    restore_window(saved);
    file_pane_stale = 0;
}

}  // namespace

int16_t allocate_tags()
{
    tag_store.byte_count = int32_t{MAX_DIRS} * MAX_FILES / 8 + 1;
    tag_store.bits = static_cast<uint8_t*>(heap_allocate(static_cast<size_t>(tag_store.byte_count)));
    if (tag_store.bits == nullptr) {
        prompt_key("Insufficient memory to run program, press any key to continue. . .");
        return 1;
    }
    return 0;
}

void release_tags()
{
    heap_free(tag_store.bits);
    tag_store.bits = nullptr;
}

void clear_all_tags() { std::memset(tag_store.bits, 0, static_cast<size_t>(tag_store.byte_count)); }

uint8_t tag_mark(int16_t directory, int16_t file)
{
    int32_t slot = slot_of(directory, file);
    return (tag_store.bits[slot / 8] & TAG_BIT_MASKS[slot % 8]) != 0 ? '*' : ' ';
}

void set_tag(int16_t directory, int16_t file)
{
    int32_t slot = slot_of(directory, file);
    tag_store.bits[slot / 8] |= TAG_BIT_MASKS[slot % 8];
}

void clear_tag(int16_t directory, int16_t file)
{
    int32_t slot = slot_of(directory, file);
    tag_store.bits[slot / 8] &= static_cast<uint8_t>(~TAG_BIT_MASKS[slot % 8]);
}

void tag_directory() { mark_directory(true); }

void untag_directory() { mark_directory(false); }
