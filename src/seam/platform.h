// The seam between the browser and the outside world.
//
// The module calls only the functions declared here. Each forwards through a
// table of function pointers that the platform installs before the module
// entry runs: the Linux host in src/platform/, or the test host in tests/.
// Nothing else of the operating system is called by the module, apart from
// standard I/O on the FILE* streams that dos_open hands out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The host's time of day: four bytes, read as a signed 32-bit number whose
// first two bytes are the low half. Later readings compare greater.
struct HostTime {
    uint8_t bytes[4];
};

// DOS attribute bits as the directory search reports them.
constexpr uint8_t DOS_ATTR_READ_ONLY = 0x01;
constexpr uint8_t DOS_ATTR_HIDDEN = 0x02;
constexpr uint8_t DOS_ATTR_SYSTEM = 0x04;
constexpr uint8_t DOS_ATTR_DIRECTORY = 0x10;
constexpr uint8_t DOS_ATTR_ARCHIVE = 0x20;

// One directory search in progress and the entry it found last.
struct DosFind {
    char name[13];   // 8.3 name, upper case, NUL-terminated
    uint8_t attrib;  // DOS attribute byte
    int32_t size;    // bytes; 0 for directories
    void* search;    // the platform's own state, null when none is open
};

struct PlatformTable {
    // Host services.
    void (*put_char)(int16_t ch);
    void (*put_string)(const char* text);
    void (*goto_xy)(int16_t col, int16_t row);
    void (*set_color)(int16_t attr);
    // A key, or 0 when none is waiting. Once the session is over (the
    // caller has gone, the host was told to stop, the caller's time is up)
    // it may not return: the host may end the session by unwinding the
    // module's stack from inside the call, and then frees the blocks the
    // module still holds and closes the files it still has open.
    int16_t (*read_key)();
    // Clock ticks. The module reads the clock in one place only, its escape
    // check, which drops every key it polls meanwhile; the Linux host relies
    // on that: while the clock has been read since the last key poll, keys
    // are held back until the check is over (platform/wire/key_reader.h).
    // The ctest structure.clock_reads keeps it so.
    uint32_t (*clock)();
    void (*time_of_day)(HostTime* now);
    int16_t (*menu_function)(int16_t function, const char* parameter);
    const char* (*work_path)();
    // DOS file system. find_first and find_next return 0 when they found an
    // entry; find_close releases the search and may be called at any time.
    int16_t (*find_first)(const char* pattern, uint8_t attr_mask, DosFind* find);
    int16_t (*find_next)(DosFind* find);
    void (*find_close)(DosFind* find);
    // Opens a DOS path ("C:\DOCS\A.TXT", or a bare name in the current
    // directory) with mode "rb" or "wb"; null when that is not possible.
    FILE* (*open_file)(const char* path, const char* mode);
    // Heap.
    void* (*allocate)(size_t bytes);
    void (*release)(void* block);
};

// The host's menu functions, as HostMenuFunction numbers them.
constexpr int16_t MENU_DOWNLOAD = 32;    // "/F=@LIST /A" or "/F=FILE /A"
constexpr int16_t MENU_RUN_PROGRAM = 7;  // a command line, "*C /C NAME ARGS..."

// Makes table the one the seam forwards to; the table must outlive its use.
void install_platform(const PlatformTable* table);

void HostPutChar(int16_t ch);
void HostPutString(const char* text);
void HostGotoXY(int16_t col, int16_t row);
void HostSetColor(int16_t attr);
int16_t HostReadKey();
uint32_t HostClock();
void HostTimeOfDay(HostTime* now);
int16_t HostMenuFunction(int16_t function, const char* parameter);
const char* HostWorkPath();

int16_t dos_find_first(const char* pattern, uint8_t attr_mask, DosFind* find);
int16_t dos_find_next(DosFind* find);
void dos_find_close(DosFind* find);
FILE* dos_open(const char* path, const char* mode);

void* heap_allocate(size_t bytes);
void heap_free(void* block);

// The module's side of the seam: the entry the host calls once, and the
// reset that puts every module-wide variable back to its load-time value.
int16_t module_entry(int16_t word1, int16_t word2, int16_t word3);
void reset_module_state();
