// The words for what became of a file.
#include "platform/downloads/file_events.h"

const char* file_result_word(FileResult result)
{
    switch (result) {
    case FileResult::sent: return "sent";
    case FileResult::failed: return "failed";
    case FileResult::cancelled: return "cancelled";
    case FileResult::refused: return "refused";
    case FileResult::skipped: return "skipped";
    case FileResult::packed: return "packed";
    case FileResult::partial: return "partial";
    case FileResult::linked: return "linked";
    }
    return "failed";
}
