// Durations that the tests shorten through the environment, since they
// cannot wait minutes for a time limit to run out. Only a build with
// VAROK_TEST_HOOKS (scripts/build.sh turns it on for the suite) reads the
// environment for them; a shipped build knows no such variable.
#pragma once

#include <chrono>

enum class TestDuration {
    minute,       // VAROK_TEST_MINUTE_MS: the length of a minute of time left
    write_stall,  // VAROK_TEST_STALL_MS: how long a write waits for a caller
};

// The milliseconds the duration's environment variable gives, when the
// build reads it and it holds a whole number from 1 to normal's length;
// normal otherwise.
std::chrono::milliseconds test_duration(TestDuration which, std::chrono::milliseconds normal);
