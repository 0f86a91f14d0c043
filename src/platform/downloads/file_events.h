// A file offered to the caller and what became of it: what a download
// reports, for the download log and the allowance to record.
#pragma once

#include <cstdint>
#include <string>

enum class FileResult { sent, failed, cancelled, refused, skipped, packed, partial, linked };

// One file offered to the caller, and what became of it.
struct FileEvent {
    FileResult result = FileResult::sent;
    uint64_t bytes = 0;
    std::string dos_path;
    std::string real_path;      // empty when the DOS path did not resolve
    std::string reason;         // why it was not sent; empty for sent and packed
    uint64_t resumed_from = 0;  // the receiver had it continue from here
};

// The word for a result, as the download log writes it.
const char* file_result_word(FileResult result);
