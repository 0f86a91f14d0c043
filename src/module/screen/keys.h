// The key reader: keys the module queued itself come before typed ones, and
// a pause in typing runs the file pane's refresh once.
#pragma once

#include <cstdint>

void push_key(uint8_t key);
uint8_t read_key();
uint8_t escape_check();
void reset_key_queue();
// The key with a-z turned into A-Z; commands take letters in either case.
uint8_t upper_key(uint8_t key);
