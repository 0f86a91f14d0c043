// Each seam function is a one-line forward through the installed table.
#include "platform.h"

namespace {
const PlatformTable* platform = nullptr;
}

void install_platform(const PlatformTable* table) { platform = table; }

void HostPutChar(int16_t ch) { platform->put_char(ch); }
void HostPutString(const char* text) { platform->put_string(text); }
void HostGotoXY(int16_t col, int16_t row) { platform->goto_xy(col, row); }
void HostSetColor(int16_t attr) { platform->set_color(attr); }
int16_t HostReadKey() { return platform->read_key(); }
uint32_t HostClock() { return platform->clock(); }
void HostTimeOfDay(HostTime* now) { platform->time_of_day(now); }
int16_t HostMenuFunction(int16_t function, const char* parameter)
{
    return platform->menu_function(function, parameter);
}
const char* HostWorkPath() { return platform->work_path(); }

int16_t dos_find_first(const char* pattern, uint8_t attr_mask, DosFind* find)
{
    return platform->find_first(pattern, attr_mask, find);
}
int16_t dos_find_next(DosFind* find) { return platform->find_next(find); }
void dos_find_close(DosFind* find) { platform->find_close(find); }
FILE* dos_open(const char* path, const char* mode) { return platform->open_file(path, mode); }

void* heap_allocate(size_t bytes) { return platform->allocate(bytes); }
void heap_free(void* block) { platform->release(block); }
