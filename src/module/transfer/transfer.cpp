// The two transfers of the tagged files. Both write TAGLIST.TXT in the
// host's work directory, hand it to the host's menu functions, and give the
// caller back rows 1-24 as they were. The tags are positions in each
// directory's sorted listing, so every directory is listed again, in tree
// order, to turn them back into names.
#include "transfer/transfer.h"

#include <cstdio>
#include <cstring>

#include "platform.h"
#include "screen/prompt.h"
#include "screen/window.h"
#include "state.h"
#include "tree/listing.h"
#include "tree/tags.h"

namespace {

constexpr int16_t PARAMETER_SIZE = 128;

// The list file's path in the work directory; 1 when it does not fit.
int16_t build_list_path(char* path)
{
    const char* work = HostWorkPath();
    if (std::strlen(work) + std::strlen("TAGLIST.TXT") >= static_cast<size_t>(PATH_SIZE))
        return 1;
    std::strcpy(path, work);
    std::strcat(path, "TAGLIST.TXT");
    return 0;
}

// Tells the caller how many tagged files the list had to leave out, as their
// paths do not fit; the transfer goes on with the others.
void report_unlisted(int32_t count)
{
    char text[PATH_SIZE];
    std::snprintf(text, sizeof text, "%ld tagged %s could not be listed, press any key. . .",
                  static_cast<long>(count), count == 1 ? "file" : "files");
    prompt_key(text);
}

// Runs a transfer: the list, the host's functions, then the screen back.
// The idle refresh may run while a prompt waits; the restore at the end
// paints the old pane back over what it drew, so the pane is left as stale
// as it was before the command.
void run_transfer(const char* message, bool archive)
{
    uint8_t pane_stale = file_pane_stale;
    SavedWindow saved;
    save_window(saved, 1, 1, 80, 24);
    show_message(message);
    char list_path[PATH_SIZE];
    FILE* list = build_list_path(list_path) == 0 ? dos_open(list_path, "wb") : nullptr;
    if (list == nullptr) {
        prompt_key("Unable to open TAGLIST.TXT for tag file list, press any key. . .");
        restore_window(saved);
        file_pane_stale = pane_stale;
        return;
    }
    int32_t unlisted = write_tag_list(list);
    std::fclose(list);
    if (unlisted > 0)
        report_unlisted(unlisted);
    char parameter[PARAMETER_SIZE];
    if (archive) {
        HostMenuFunction(MENU_RUN_PROGRAM, "*C /C COMP.BAT TAGLIST.ZIP TAGLIST.TXT");
        std::snprintf(parameter, sizeof parameter, "/F=%sTAGLIST.ZIP /A", HostWorkPath());
    } else {
        std::snprintf(parameter, sizeof parameter, "/F=@%s /A", list_path);
    }
    HostMenuFunction(MENU_DOWNLOAD, parameter);
    set_color(15, 0);
    HostPutString("\f");
    read_directory(selected_tree_index, 0);
    restore_window(saved);
    file_pane_stale = pane_stale;
}

}  // namespace

int32_t write_tag_list(FILE* list)
{
    char path[PATH_SIZE];
    int32_t unlisted = 0;
    for (int16_t d = 0; d <= last_tree_index; ++d) {
        read_directory(d, 0);
        for (int16_t f = 0; f <= last_file_index; ++f) {
            if (tag_mark(d, f) != '*')
                continue;
            // A file whose path would not fit is left out of the list.
            if (build_file_path(path, d, file_table[f].name) == 0)
                std::fprintf(list, "%s\r\n", path);
            else
                unlisted++;
        }
    }
    return unlisted;
}

void download_tagged() { run_transfer("Building download list, please wait. . .", false); }

void download_tagged_archive() { run_transfer("Building compression file list, please wait. . .", true); }
