// Durations that the tests shorten through the environment, since they
// cannot wait minutes for a time limit to run out.
#pragma once

#include <chrono>

// The milliseconds the environment variable `name` gives, when it holds a
// whole number from 1 to normal's length; normal otherwise.
std::chrono::milliseconds test_duration(const char* name, std::chrono::milliseconds normal);
