// The caller's session as the menu functions see it: output to flush, a
// host message for the caller, and the connection handed to a child program
// and taken back.
#pragma once

#include <string>

#include "platform/options.h"

// The settings the session runs with.
const Options& session_options();

// Writes every byte still waiting for the caller.
void session_flush();

// Shows a line of the host's own on the caller's screen at once (printable
// ASCII only; the text should not end in a line break).
void session_say(const std::string& text);

// The descriptors a child program reads the caller from and writes to.
struct ChildIo {
    int in_fd;
    int out_fd;
};

// Flushes, gives the terminal back its own mode (local mode), and returns the
// descriptors to join to the child's standard input and output.
ChildIo session_hand_over();

// After the child: raw mode again, any input the child left is dropped, and
// the encoder's belief about cursor and colour is dropped.
void session_take_back();
