// Download tickets: what the door hands the web download server through
// the spool folder, and all that the server will ever send.
//
// A ticket names files as they were checked when it was written (size,
// modification time, device and inode), with the drive and the path beneath
// it that reach each one, the names they go by when they leave, and who
// asked (node, session, alias) until when. The server sends a file only
// while it is still the file checked, and opens no path that no ticket
// names.
//
// Its ID is 128 bits from getrandom in URL-safe base64 (22 characters of
// A-Z a-z 0-9 '-' '_'); the ticket lies in the spool as "ID.ticket". A
// ticket is written under a temporary dot-name and renamed into place,
// mode 0640, so a reader finds either the whole ticket or none. The text is
// one "key value" pair a line, strings percent-encoded, one "file" line per
// file; a reader takes at most TICKET_MAX_BYTES and TICKET_MAX_FILES and
// refuses anything it does not know whole.
//
// A file with drive '-' lies in the spool itself, copied there under the
// ticket's own name and its place on it ("ID.3"): the archive the door
// packed, or another file the server could not reach on a drive (the
// virtual files list).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t TICKET_ID_LENGTH = 22;
constexpr size_t TICKET_MAX_BYTES = 4 << 20;
constexpr size_t TICKET_MAX_FILES = 20000;
// The drive of a file that lies in the spool.
constexpr char TICKET_SPOOL_DRIVE = '-';

struct TicketFile {
    char drive = 'C';  // C to Z, or TICKET_SPOOL_DRIVE
    std::string rel;   // beneath the drive's folder, in real names ("docs/Read me.txt")
    std::string path;  // the real path as the log names it
    std::string dos;   // the DOS path the caller tagged, for the log
    std::string name;  // what it goes by when it leaves ("docs/Read me.txt", made safe)
    uint64_t size = 0;
    struct timespec mtime {};
    uint64_t dev = 0;
    uint64_t ino = 0;
};

struct Ticket {
    std::string id;
    int64_t expires = 0;  // seconds since the epoch
    int node = 0;
    std::string session;
    std::string alias;
    std::vector<TicketFile> files;
};

// A new ID: 128 random bits, URL-safe; empty when the kernel gives no
// randomness (no ticket is then written).
std::string new_ticket_id();
// True when id has the form new_ticket_id gives.
bool ticket_id_valid(std::string_view id);
// The ticket's file name in the spool.
std::string ticket_file_name(std::string_view id);
// The name of a ticket's file number index kept in the spool itself.
std::string ticket_spooled_name(std::string_view id, size_t index);

// The ticket as the spool holds it, and back; false with the reason when
// the text is not a whole ticket.
std::string ticket_text(const Ticket& ticket);
bool parse_ticket(std::string_view text, Ticket& ticket, std::string& error);

// Writes the ticket into the spool folder spool_fd under a temporary name,
// syncs it and renames it into place; false with the reason otherwise.
bool write_ticket(int spool_fd, const Ticket& ticket, std::string& error);

enum class TicketRead { ok, absent, bad };
// Reads the ticket of that ID from the spool (absent also when the ID is
// malformed: nothing is then opened).
TicketRead read_ticket(int spool_fd, std::string_view id, Ticket& ticket);

// True while the file fd holds is the one the ticket's file names: the
// same device, inode, size and modification time.
bool ticket_file_unchanged(const TicketFile& file, int fd);

// Deletes the tickets of the spool that expired by now, with the files they
// keep in the spool, and temporary files and kept files of no ticket older
// than an hour (a writer that died); returns how many tickets went.
int sweep_tickets(int spool_fd, int64_t now);
