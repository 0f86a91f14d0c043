// Looking at other processes from a test: whether one is gone, how much CPU
// it has used, its children by name, and waiting for a condition with a
// generous limit.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The fields of /proc/PID/stat after the command name, or "" when the
// process does not exist.
inline std::string proc_stat_fields(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    size_t paren = all.rfind(')');
    return paren == std::string::npos ? std::string() : all.substr(paren + 2);
}

// True when the process has ended: no longer there, or a zombie that its
// new parent has not reaped yet.
inline bool process_gone(pid_t pid)
{
    std::string fields = proc_stat_fields(pid);
    return fields.empty() || fields[0] == 'Z' || fields[0] == 'X';
}

// User and system CPU time the process has used, in clock ticks.
inline long cpu_ticks(pid_t pid)
{
    std::istringstream in(proc_stat_fields(pid));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return utime + stime;
}

// The command name of a process ("sz"), or "" when it does not exist.
inline std::string process_name(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The children of a process with the given command name.
inline std::vector<pid_t> children_named(pid_t pid, const std::string& name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> found;
    for (pid_t child; in >> child;) {
        if (process_name(child) == name)
            found.push_back(child);
    }
    return found;
}

// Polls the condition every 10 ms for at most limit.
template <typename Condition> bool wait_until(Condition condition, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
