// Outcomes of the files offered, logged and counted.
#include "platform/downloads/outcomes.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

std::vector<Outgoing> outgoing_files(const MenuServices& s, const std::vector<ResolvedFile>& files)
{
    std::vector<Outgoing> out;
    out.reserve(files.size());
    for (const ResolvedFile& f : files) {
        Outgoing o;
        o.dos_path = f.dos_path;
        o.real_path = f.real_path;
        FilePtr file(s.open_file(f.dos_path));
        struct stat st;
        if (file && fstat(fileno(file.get()), &st) == 0) {
            o.bytes = uint64_t(st.st_size);
            o.charge = s.allowance ? allowance_charge(*s.allowance, st) : o.bytes;
            o.files = s.allowance ? allowance_files(*s.allowance, st) : 1;
        }
        out.push_back(std::move(o));
    }
    return out;
}

std::string failure_reason(const DownloadFailure& f)
{
    return f.error ? f.text + ": " + reason(f.error) : f.text;
}

std::string failure_message(const DownloadFailure& f)
{
    return "Download failed" + (f.error ? " (" + reason(f.error) + ")" : std::string()) + ": " + f.text + ".";
}

void settle_all(std::vector<Outgoing>& files, size_t first, FileResult result, const std::string& reason,
                bool started)
{
    for (size_t i = first; i < files.size(); ++i) {
        files[i].result = result;
        files[i].reason = reason;
        files[i].started = started;
    }
}

bool check_allowance(const MenuServices& s, std::vector<Outgoing>& files)
{
    if (!s.allowance)
        return true;
    uint64_t total = 0;
    uint64_t count = 0;
    for (const Outgoing& f : files) {
        total += f.charge;
        count += f.files;
    }
    std::string message;
    std::string reason;
    if (allowance_check(*s.allowance, total, count, message, reason))
        return true;
    s.say(message);
    settle_all(files, 0, FileResult::refused, reason, false);
    return false;
}

bool looks_rewritten(const ErrorReport& report, const ChildResult& result, bool escaped)
{
    // rz's giving up sends the Ctrl-X run a caller's cancel does, so the
    // host may have counted it as his.
    if (escaped || result.ok() || result.stopped || result.unanswered || result.stalled ||
        !(report.receiver_cancelled || result.caller_cancelled))
        return false;
    return std::none_of(report.events.begin(), report.events.end(), [](const ErrorReport::Event& e) {
        return e.completed || e.bytes_reached >= REWRITE_EARLY;
    });
}

void settle_command(std::vector<Outgoing*>& files, const std::vector<std::string>& wire_names, bool sz,
                    const std::string& program, const ChildResult& result, const ErrorReport& report,
                    bool escaped)
{
    // Which file sz was on at each announcement. It names a file it starts
    // by the name the file goes by ("Sending: readme.txt") and one the
    // receiver skipped by the link it was given ("sz: skipped:
    // 1/readme.txt"); both are unique within the download.
    auto find = [&](const std::string& name) {
        for (size_t i = 0; i < files.size(); ++i) {
            if (wire_names[i] == name || base_name(wire_names[i]) == name)
                return i;
        }
        return SIZE_MAX;
    };
    // A skip counts only for a file whose data the receiver never took. Against
    // lrzsz's rz, sz's escaping (a ZSINIT answered twice) makes sz offer each
    // file again once it has gone, and report the second offer's skip: the
    // file went, and so it is sent and counted, whatever sz says after.
    size_t current = SIZE_MAX;
    std::vector<bool> skipped(files.size(), false);
    std::vector<bool> went(files.size(), false);
    std::vector<uint64_t> resumed(files.size(), 0);
    for (const ErrorReport::Event& e : sz ? report.events : std::vector<ErrorReport::Event>{}) {
        size_t i = find(e.name);
        if (i == SIZE_MAX)
            continue;
        if (e.kind == ErrorReport::skipped) {
            skipped[i] = true;
        } else {
            current = i;
            went[i] = went[i] || e.data_asked || e.completed;
            if (e.data_asked)
                resumed[i] = e.resumed_from;
        }
    }
    const bool rewritten = sz && looks_rewritten(report, result, escaped);
    bool cancelled = result.stopped || ((result.caller_cancelled || report.receiver_cancelled) && !rewritten);
    FileResult failure = cancelled ? FileResult::cancelled : FileResult::failed;
    std::string reason = result.stopped              ? "the session ended"
                         : result.unanswered         ? "no ZMODEM receiver answered"
                         : result.stalled            ? "it stalled: no progress for the stall timeout"
                         : rewritten                 ? REWRITTEN_REASON
                         : result.caller_cancelled   ? "the caller cancelled it"
                         : report.receiver_cancelled ? "the receiver cancelled it"
                                                     : child_reason(program, result);
    if (!result.stopped && !result.unanswered && !result.stalled && (rewritten || !result.caller_cancelled) &&
        !error_report_reason(report).empty())
        reason += ": " + error_report_reason(report);
    // Without word from sz, every file shares the command's outcome, and
    // each may have gone out.
    size_t first_unsent = result.ok() ? files.size() : sz && current != SIZE_MAX ? current : 0;
    for (size_t i = 0; i < files.size(); ++i) {
        Outgoing& f = *files[i];
        f.resumed_from = std::min(resumed[i], f.bytes);
        if (skipped[i] && !went[i]) {
            f.result = FileResult::skipped;
            f.reason = "the receiver skipped it";
            f.started = false;
        } else if (i < first_unsent) {
            f.result = FileResult::sent;
            f.reason = skipped[i] ? "sz called it skipped after its data went" : "";
            f.started = true;
        } else {
            f.result = failure;
            f.started = !sz || i == current;
            f.reason = f.started ? reason : "not started: " + reason;
        }
    }
}

std::string sent_line(const std::vector<Outgoing*>& files)
{
    size_t sent = 0;
    uint64_t bytes = 0;
    for (const Outgoing* f : files) {
        if (f->result == FileResult::sent) {
            ++sent;
            bytes += f->bytes;
        }
    }
    if (sent == files.size())
        return "Sent " + count_of(sent, "file") + ", " + size_text(bytes) + ".";
    // The other outcomes in a fixed order, each with its count.
    constexpr FileResult OTHERS[] = {FileResult::cancelled, FileResult::skipped, FileResult::failed,
                                     FileResult::refused};
    std::string rest;
    for (FileResult kind : OTHERS) {
        size_t n = 0;
        for (const Outgoing* f : files)
            n += f->result == kind;
        if (n)
            rest += (rest.empty() ? "; " : ", ") + std::to_string(n) + " " + file_result_word(kind);
    }
    return "Sent " + std::to_string(sent) + " of " + count_of(files.size(), "file") + rest + ".";
}

// What a file started counts as: its charge for the share of its bytes
// that went, which for a plain file is the bytes that went.
uint64_t charge_sent(const Outgoing& f)
{
    if (f.resumed_from == 0 || f.bytes == 0)
        return f.charge;
    const unsigned __int128 share = static_cast<unsigned __int128>(f.charge) * (f.bytes - f.resumed_from);
    return static_cast<uint64_t>(share / f.bytes);
}

std::string with_day_left(const MenuServices& s, const std::string& line, const std::vector<Outgoing*>& files)
{
    constexpr size_t ROW = 79;
    DailyTaken pending;
    for (const Outgoing* f : files) {
        if (f->started) {
            pending.bytes += charge_sent(*f);
            pending.files += f->files;
        }
    }
    std::string left = s.allowance ? daily_left_text(*s.allowance, pending) : std::string();
    if (left.empty() || line.size() + 2 + left.size() > ROW)
        return line;
    return line + " " + left + ".";
}

void record_outcomes(const MenuServices& s, const std::vector<Outgoing>& files)
{
    uint64_t bytes = 0;
    uint64_t count = 0;
    for (const Outgoing& f : files) {
        if (f.started) {
            bytes += charge_sent(f);
            count += f.files;
        }
    }
    std::string error;
    if (s.allowance && !allowance_take(*s.allowance, bytes, count, error))
        error = "not counted for the day: " + error;
    for (const Outgoing& f : files) {
        std::string reason = f.reason;
        if (f.started && !error.empty())
            reason += (reason.empty() ? "" : "; ") + std::exchange(error, std::string());
        s.log_file({f.result, f.bytes, f.dos_path, f.real_path, reason, f.resumed_from});
    }
}
