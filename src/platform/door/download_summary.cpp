// The summary of what a session sent, gathered from its file events.
#include "platform/door/download_summary.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/unique_fd.h"

namespace {

// The work folder's files (A:, TAGLIST.ZIP) are the host's own.
bool is_archive(const FileEvent& e)
{
    return e.dos_path.size() >= 2 && (e.dos_path[0] == 'A' || e.dos_path[0] == 'a') && e.dos_path[1] == ':';
}

std::string escaped(std::string_view path)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (char c : path) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || byte == '%') {
            out += '%';
            out += HEX[byte >> 4];
            out += HEX[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

void DownloadSummary::note(const FileEvent& e)
{
    if (e.result == FileResult::packed) {
        if (!std::exchange(packing_, true))
            packed_.clear();
        packed_.push_back({"zip", e.bytes, e.real_path});
        return;
    }
    packing_ = false;
    if (e.result == FileResult::linked) {
        taken_.push_back({"link", e.bytes, e.real_path});
        return;
    }
    if (e.result != FileResult::sent)
        return;
    if (is_archive(e))
        taken_.insert(taken_.end(), packed_.begin(), packed_.end());
    else
        taken_.push_back({how_, e.bytes, e.real_path});
}

std::string DownloadSummary::text() const
{
    std::string text;
    uint64_t total = 0;
    for (const Line& l : taken_) {
        text += l.how + " " + std::to_string(l.bytes) + " " + escaped(l.path) + "\n";
        total += l.bytes;
    }
    return text + "total " + std::to_string(taken_.size()) + " " + std::to_string(total) + "\n";
}

bool DownloadSummary::write(const std::string& path, std::string& error) const
{
    std::string temporary = path + ".new";
    std::string content = text();
    UniqueFd out(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    bool written =
        out.valid() && ::write(out.get(), content.data(), content.size()) == ssize_t(content.size());
    if (!written || close(out.release()) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
        error = "--summary " + path + ": cannot write it: " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}
