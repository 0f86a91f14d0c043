// Fuzzes the archive reader with any bytes as a file: whatever the bytes
// claim, the read keeps its bounds and ends.
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "platform/files/archive_reader.h"
#include "platform/unique_fd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    UniqueFd fd(memfd_create("fuzz-archive", MFD_CLOEXEC));
    FUZZ_CHECK(fd.valid());
    for (size_t written = 0; written < size;) {
        ssize_t n = write(fd.get(), data + written, size - written);
        FUZZ_CHECK(n > 0);
        written += static_cast<size_t>(n);
    }
    ArchiveBounds bounds;
    bounds.max_listed = 50;
    bounds.max_counted = 200;
    bounds.max_header_bytes = 1 << 20;
    bounds.max_text_each = 4096;
    bounds.max_text_total = 8192;
    bounds.max_texts = 4;
    bounds.deadline = std::chrono::milliseconds(2000);
    ArchiveWants wants;
    wants.text = [](std::string_view) { return true; };
    ArchiveContents got = read_archive(fd.get(), bounds, wants);
    FUZZ_CHECK(got.members.size() <= bounds.max_listed);
    FUZZ_CHECK(got.members.size() <= got.count && got.count <= bounds.max_counted);
    FUZZ_CHECK(got.texts.size() <= bounds.max_texts);
    size_t text_bytes = 0;
    for (const ArchiveText& t : got.texts) {
        FUZZ_CHECK(t.text.size() <= bounds.max_text_each);
        text_bytes += t.text.size();
    }
    FUZZ_CHECK(text_bytes <= bounds.max_text_total);
    for (const ArchiveMember& m : got.members)
        FUZZ_CHECK(m.name.size() <= MAX_MEMBER_NAME);
    FUZZ_CHECK(got.is_archive || got.count == 0);
    return 0;
}
