// Varok as a BBS starts it, for the tests of the built binary: the process
// on an inherited socket that DOOR32.SYS names, or with --stdio or --telnet
// on a pipe pair, and the test as the caller at the other end.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "file_helpers.h"
#include "platform/unique_fd.h"

// DOOR32.SYS for a telnet caller on socket handle with minutes left.
inline std::string door32(int handle, int minutes)
{
    return "2\r\n" + std::to_string(handle) + "\r\n38400\r\nTest BBS 1.0\r\n7\r\nAda Lovelace\r\nada\r\n" +
           "100\r\n" + std::to_string(minutes) + "\r\n1\r\n3\r\n";
}

// The connection as a BBS, inetd or socat would give it.
enum class Transport { door32_socket, stdio_pipes, telnet_pipes };

// One Varok process and the caller's end of its connection.
class Door {
public:
    pid_t pid = -1;
    std::string seen;  // everything Varok has sent so far
    // A caller who never reads: what Varok writes to is full before it
    // starts (set before start()), and wait_exit reads nothing.
    bool reads = true;

    ~Door()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Starts Varok in dir with args after the connection's own options;
    // env holds NAME=VALUE settings for it.
    void start(Transport transport, const std::filesystem::path& dir, std::vector<std::string> args,
               const std::vector<std::string>& env = {}, int minutes = 60)
    {
        int door_in = -1;
        int door_out = -1;
        int socket_end = -1;
        if (transport == Transport::door32_socket) {
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            fcntl(sv[0], F_SETFD, FD_CLOEXEC);
            to_door_.reset(sv[0]);
            socket_end = sv[1];
            write_text(dir / "DOOR32.SYS", door32(socket_end, minutes));
            args.insert(args.begin(), {"--door32", (dir / "DOOR32.SYS").string()});
            door_in = door_out = open("/dev/null", O_RDWR | O_CLOEXEC);
        } else {
            int in[2];
            int out[2];
            ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
            ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
            to_door_.reset(in[1]);
            from_door_.reset(out[0]);
            door_in = in[0];
            door_out = out[1];
            args.insert(args.begin(), transport == Transport::telnet_pipes ? "--telnet" : "--stdio");
        }
        if (!reads)
            fill(socket_end >= 0 ? socket_end : door_out);
        std::vector<std::string> words = {VAROK_BINARY};
        words.insert(words.end(), args.begin(), args.end());
        int err = open((dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            exec_door(words, env, dir, door_in, door_out, err);
        close(door_in);
        if (door_out != door_in)
            close(door_out);
        if (socket_end >= 0)
            close(socket_end);
        close(err);
    }

    int output_fd() const { return from_door_.valid() ? from_door_.get() : to_door_.get(); }

    // Reads what Varok sends until text has arrived; false after the limit.
    bool wait_for(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (seen.find(text) == std::string::npos) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count();
            pollfd p = {output_fd(), POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
                return false;
            char buf[8192];
            ssize_t n = read(output_fd(), buf, sizeof buf);
            if (n <= 0)
                return false;
            seen.append(buf, static_cast<size_t>(n));
            answer_probe();
        }
        return true;
    }

    void send(const std::string& keys)
    {
        ASSERT_EQ(write(to_door_.get(), keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Sends as much of bytes as Varok takes within limit, never waiting
    // for it; what it writes meanwhile is read. Returns how much it took.
    size_t flood(const std::string& bytes, std::chrono::milliseconds limit)
    {
        auto end = std::chrono::steady_clock::now() + limit;
        size_t sent = 0;
        while (sent < bytes.size() && std::chrono::steady_clock::now() < end) {
            pollfd p[2] = {{to_door_.get(), POLLOUT, 0}, {output_fd(), POLLIN, 0}};
            if (poll(p, 2, 10) <= 0)
                continue;
            if (p[1].revents & POLLIN) {
                char buf[8192];
                ssize_t n = read(output_fd(), buf, sizeof buf);
                if (n > 0) {
                    seen.append(buf, static_cast<size_t>(n));
                    answer_probe();
                }
            }
            if (p[0].revents & POLLOUT) {
                ssize_t n = send_some(bytes.data() + sent, bytes.size() - sent);
                if (n > 0)
                    sent += static_cast<size_t>(n);
            }
        }
        return sent;
    }

    // The caller goes: every end of the connection closes.
    void hang_up()
    {
        to_door_.reset();
        from_door_.reset();
    }

    // Waits for Varok to exit, reading what it still sends; false after the
    // limit. status and the CPU time it used in all are filled in.
    bool wait_exit(std::chrono::milliseconds limit, int& status, std::chrono::microseconds& cpu)
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            rusage usage{};
            pid_t done = wait4(pid, &status, WNOHANG, &usage);
            if (done == pid) {
                pid = -1;
                cpu = std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
                return true;
            }
            if (reads && output_fd() >= 0) {
                pollfd p = {output_fd(), POLLIN, 0};
                if (poll(&p, 1, 5) > 0) {
                    char buf[8192];
                    ssize_t n = read(output_fd(), buf, sizeof buf);
                    if (n > 0) {
                        seen.append(buf, static_cast<size_t>(n));
                        answer_probe();
                    }
                    if (n <= 0)
                        hang_up();
                }
            } else {
                usleep(5000);
            }
        }
        return false;
    }

private:
    // The caller's terminal is one of code page 437, as BBS callers' are: it
    // answers the host's cursor position request three columns on from the
    // three bytes of the probe's character.
    void answer_probe()
    {
        if (answered_probe_ || seen.find("\x1b[6n") == std::string::npos)
            return;
        answered_probe_ = true;
        ssize_t ignored = write(to_door_.get(), "\x1b[1;4R", 6);
        (void)ignored;
    }

    // Writes into fd until it takes no more, large blocks first, then single
    // bytes, so not even a short write of Varok's finds room.
    static void fill(int fd)
    {
        int flags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        static const std::string block(4096, 'x');
        while (write(fd, block.data(), block.size()) > 0) {}
        while (write(fd, "x", 1) > 0) {}
        fcntl(fd, F_SETFL, flags);
    }

    [[noreturn]] static void exec_door(const std::vector<std::string>& words,
                                       const std::vector<std::string>& env, const std::filesystem::path& dir,
                                       int in, int out, int err)
    {
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (const std::string& setting : env)
            putenv(const_cast<char*>(setting.c_str()));
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        std::vector<char*> argv;
        for (const std::string& w : words)
            argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }

    // One write that does not wait.
    ssize_t send_some(const char* data, size_t size)
    {
        int flags = fcntl(to_door_.get(), F_GETFL);
        fcntl(to_door_.get(), F_SETFL, flags | O_NONBLOCK);
        ssize_t n = write(to_door_.get(), data, size);
        fcntl(to_door_.get(), F_SETFL, flags);
        return n;
    }

    UniqueFd to_door_;
    UniqueFd from_door_;
    bool answered_probe_ = false;
};
