// A ZMODEM receiver's frames dropped and the caller's keys passed, fed
// bytes and time-outs instead of a clock; and both sides of a real sz to rz
// transfer, none of which passes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/wire/zmodem_frames.h"

namespace {

// Feeds each read in turn; a read of "" stands for the wait running out.
// Checks after every byte that no more than a header's start is held.
std::string filter(const std::vector<std::string>& reads)
{
    ZmodemFrames f;
    std::string keys;
    for (const auto& read : reads) {
        if (read.empty())
            zmodem_frames_timeout(f, keys);
        for (char ch : read) {
            zmodem_frames_feed(f, static_cast<uint8_t>(ch), keys);
            EXPECT_LE(f.held_count, 3);
        }
    }
    zmodem_frames_timeout(f, keys);
    return keys;
}

const std::string ZDLE = "\x18";

// As lrzsz's rz sends them: ZRINIT, ZRPOS and ZFIN (with no XON after it).
const std::string HEX_ZRINIT = "**\x18"
                               "B0100000023be50\r\x8a\x11";
const std::string HEX_ZRPOS = "**\x18"
                              "B0900000000a87c\r\x8a\x11";
const std::string HEX_ZFIN = "**\x18"
                             "B0800000000022d\r\x8a";
// sz --escape's ZSINIT: a hex header, then a data subpacket ended by ZCRCW,
// its CRC16 and an XON.
const std::string HEX_ZSINIT = "**\x18"
                               "B02000000400c47\r\x8a\x11\x18@\x18k\xdd\xcd\x11";

// A byte ZDLE-escaped where a sender must escape it.
std::string escaped(uint8_t byte)
{
    switch (byte & 0x7F) {
    case 0x10:
    case 0x11:
    case 0x13:
    case 0x18: return ZDLE + static_cast<char>(byte ^ 0x40);
    default: return std::string(1, static_cast<char>(byte));
    }
}

std::string escaped(const std::string& bytes)
{
    std::string out;
    for (char ch : bytes)
        out += escaped(static_cast<uint8_t>(ch));
    return out;
}

// A binary header (CRC values chosen so that they need escapes).
std::string binary(char type, bool crc32)
{
    std::string body = std::string(1, type) + std::string("\x00\x11\x00\x18", 4);
    body += crc32 ? std::string("\x13\x91\x10\x18", 4) : std::string("\x18\x93", 2);
    return std::string("*") + ZDLE + (crc32 ? 'C' : 'A') + escaped(body);
}

// A data subpacket of data ended by the escape end, with its CRC.
std::string subpacket(const std::string& data, char end, bool crc32)
{
    return escaped(data) + ZDLE + end + escaped(crc32 ? std::string("\x18\x11\x01\x02", 4) : "\x13\x18");
}

const std::string CAN_ABORT = std::string(10, '\x18') + std::string(10, '\x08');

struct Frame {
    const char* name;
    std::string bytes;
};

const Frame FRAMES[] = {
    {"hex ZRINIT", HEX_ZRINIT},
    {"hex ZRPOS", HEX_ZRPOS},
    {"hex ZFIN", HEX_ZFIN},
    {"hex ZSINIT and data", HEX_ZSINIT},
    {"binary16 ZRPOS", binary(9, false)},
    {"binary32 ZACK", binary(3, true)},
    {"binary16 ZSKIP", binary(5, false)},
    {"binary32 ZDATA and data",
     binary(10, true) + subpacket("2d8\x18\x11 keys", 'i', true) + subpacket("more", 'h', true)},
    {"binary16 ZFILE and data", binary(4, false) + subpacket(std::string("a.txt\0"
                                                                         "12 0 0",
                                                                         12),
                                                             'k', false)},
    {"CAN abort", CAN_ABORT},
    {"CAN abort and OO", CAN_ABORT + "OO"},
    {"ZFIN and OO", HEX_ZFIN + "OO"},
    {"XON and XOFF", "\x11\x13\x91\x93"},
};

// Whole, or cut anywhere into two reads, every kind of frame is dropped,
// and a key after it in the same read passes at once.
TEST(ZmodemFrames, EveryFrameIsDroppedWholeOrSplit)
{
    for (const Frame& frame : FRAMES) {
        EXPECT_EQ(filter({frame.bytes}), "") << frame.name;
        EXPECT_EQ(filter({"2" + frame.bytes + "d"}), "2d") << frame.name;
        for (size_t cut = 1; cut < frame.bytes.size(); ++cut) {
            std::string first = frame.bytes.substr(0, cut);
            std::string rest = frame.bytes.substr(cut);
            EXPECT_EQ(filter({first, rest + "T"}), "T") << frame.name << " cut at " << cut;
        }
    }
    std::string all;
    for (const Frame& frame : FRAMES)
        all += frame.bytes + "x";
    EXPECT_EQ(filter({all}), std::string(std::size(FRAMES), 'x'));
}

// What only looks like the start of a frame passes, in order, as soon as
// the next byte shows it; on its own once the wait runs out.
TEST(ZmodemFrames, WhatIsNoFramePassesAsItCame)
{
    struct Case {
        std::vector<std::string> reads;
        std::string keys;
    } cases[] = {
        {{"*2"}, "*2"},
        {{"**d"}, "**d"},
        {{"***" + ZDLE + "B0100000023be50\r\n2"}, "*2"},
        {{"\x18"
          "2"},
         "\x18"
         "2"},
        {{"**\x18"
          "q"},
         "**\x18q"},
        {{"*", "", "2"}, "*2"},
        {{HEX_ZFIN + "O2"}, "O2"},
        {{HEX_ZFIN, "", "OO"}, "OO"},
        {{"O"
          "O"},
         "OO"},
        // A header broken by a byte that is no hex digit ends there.
        {{"**\x18"
          "B01zd"},
         "zd"},
        // A header the wait ran out on is given up; the next key is a key.
        {{"**\x18"
          "B0100",
          "", "2"},
         "2"},
        // A storm of CAN, its backspaces, then keys: a backspace past the
        // abort's is the caller's.
        {{std::string(300, '\x18') + std::string(16, '\x08') +
          "\x08"
          "2"},
         "\x08"
         "2"},
        // A CAN run within a data subpacket ends it.
        {{binary(10, false) + "data" + ZDLE + ZDLE + ZDLE + "2"}, "2"},
        // Line noise that looked like a data header swallows only so much.
        {{binary(10, false) + std::string(DATA_SUBPACKET_MOST, 'n') + "2"}, "2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(filter(c.reads), c.keys) << testing::PrintToString(c.reads);
}

// Runs sz on a file against rz with each side's bytes passing through the
// test, which keeps what each sent.
bool relay_sz_to_rz(const std::filesystem::path& dir, std::string& from_sz, std::string& from_rz)
{
    int to_rz[2], to_sz[2], out_sz[2], out_rz[2];
    if (pipe(to_rz) || pipe(to_sz) || pipe(out_sz) || pipe(out_rz))
        return false;
    auto spawn = [&](std::vector<const char*> argv, const std::string& where, int in, int out, pid_t& pid) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, where.c_str());
        posix_spawn_file_actions_adddup2(&actions, in, 0);
        posix_spawn_file_actions_adddup2(&actions, out, 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        for (int fd : {to_rz[0], to_rz[1], to_sz[0], to_sz[1], out_sz[0], out_sz[1], out_rz[0], out_rz[1]})
            posix_spawn_file_actions_addclose(&actions, fd);
        argv.push_back(nullptr);
        // sz and rz get SIGPIPE's default back, which the relay ignores.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        int r = posix_spawnp(&pid, argv[0], &actions, &attr, const_cast<char* const*>(argv.data()), environ);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        return r == 0;
    };
    pid_t sz = 0, rz = 0;
    // One side may end while the other's last bytes are still on their way
    // to it: that write fails, and must not end the test.
    struct sigaction ignore_pipe {
    }, before{};
    ignore_pipe.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore_pipe, &before);
    std::filesystem::create_directory(dir / "got");
    bool ok =
        spawn({"sz", "--zmodem", "--binary", "--escape", "sent.bin"}, dir.string(), to_sz[0], out_sz[1], sz);
    ok = ok && spawn({"rz", "--zmodem", "-y"}, (dir / "got").string(), to_rz[0], out_rz[1], rz);
    for (int fd : {to_rz[0], to_sz[0], out_sz[1], out_rz[1]})
        close(fd);
    pollfd fds[2] = {{out_sz[0], POLLIN, 0}, {out_rz[0], POLLIN, 0}};
    int open = 2;
    while (ok && open > 0 && poll(fds, 2, 10000) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            ssize_t got_bytes = read(fds[i].fd, buf, sizeof buf);
            if (got_bytes <= 0) {
                fds[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? from_sz : from_rz).append(buf, size_t(got_bytes));
            ssize_t ignored = write(i == 0 ? to_rz[1] : to_sz[1], buf, size_t(got_bytes));
            (void)ignored;
        }
    }
    for (int fd : {to_rz[1], to_sz[1], out_sz[0], out_rz[0]})
        close(fd);
    int status = 0;
    ok = ok && waitpid(sz, &status, 0) == sz && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    ok = waitpid(rz, &status, 0) == rz && ok;
    sigaction(SIGPIPE, &before, nullptr);
    return ok;
}

TEST(ZmodemFrames, NothingOfARealTransferPasses)
{
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("varok-frames-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    {
        std::ofstream sent(dir / "sent.bin", std::ios::binary);
        for (int i = 0; i < 20000; ++i)
            sent.put(static_cast<char>(i * 7919 >> 3));
    }
    std::string from_sz, from_rz;
    bool ran = relay_sz_to_rz(dir, from_sz, from_rz);
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(ran) << "sz to rz did not finish";
    // sz starts with the command that would start rz on a shell: that is
    // no frame.
    EXPECT_EQ(filter({from_sz}), "rz\r");
    EXPECT_EQ(filter({from_rz}), "");
    // Read by read as small as a slow line gives them.
    std::vector<std::string> reads;
    for (size_t at = 0; at < from_sz.size(); at += 7)
        reads.push_back(from_sz.substr(at, 7));
    EXPECT_EQ(filter(reads), "rz\r");
}

}  // namespace
