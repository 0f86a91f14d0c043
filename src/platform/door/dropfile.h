// Drop files: what the BBS tells a door about the caller and the connection.
//
// DOOR32.SYS has 11 lines, DOOR.SYS 31 or 52 (more are ignored); lines end in
// CR LF or LF. The fields Varok uses are checked, and a missing, non-numeric
// or impossible one is an error naming the file, the line and what was
// expected; fields it does not use need only be there.
//
// Time left: a value beyond a day (1440 minutes) means unlimited. WWIV writes
// seconds where DOOR32.SYS has minutes; a DOOR32.SYS whose BBS id begins with
// "WWIV" is read as seconds. In DOOR.SYS, a minutes line (19) that matches the
// seconds line (18) to within a minute, and is 60 or more, holds seconds too,
// and line 18 decides.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class DropComm { local = 0, serial = 1, telnet = 2 };  // DOOR32.SYS line 1

struct DropFile {
    DropComm comm = DropComm::local;
    int handle = -1;  // comm or socket handle; -1: standard input and output
    int node = 0;
    std::string user_name;  // real name; printable ASCII, others become '?'
    std::string alias;      // the user name where the file has no alias
    // The two as the file has them, blanks trimmed, for the download log,
    // which escapes what is not printable; never shown as they are.
    std::string user_name_bytes;
    std::string alias_bytes;
    int minutes_left = -1;    // -1: unlimited
    int security_level = -1;  // DOOR32.SYS line 8, DOOR.SYS line 15; -1: none given
    // The caller's files uploaded and downloaded, as DOOR.SYS lines 28 and
    // 29 count them; -1 where the file gives none (DOOR32.SYS never does).
    int64_t uploads = -1;
    int64_t downloads = -1;
    bool ansi = true;
    int screen_rows = 0;  // 0: not given
    // DOOR.SYS: the caller's last call, seconds since the epoch; -1: none.
    int64_t last_call = -1;
};

// Parses the text of a drop file; file names it in the error message.
bool parse_door32(std::string_view text, const std::string& file, DropFile& out, std::string& error);
bool parse_door_sys(std::string_view text, const std::string& file, DropFile& out, std::string& error);

// Reads a drop file from path. When no file of that exact name exists, a name
// in the same folder that differs only in case is taken (door32.sys opens
// DOOR32.SYS). Only a regular file of at most 64 KiB is read.
bool read_door32(const std::string& path, DropFile& out, std::string& error);
bool read_door_sys(const std::string& path, DropFile& out, std::string& error);
