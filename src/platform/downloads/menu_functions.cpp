// The menu functions: the module's parameter strings parsed, and the work
// dispatched. Function 32 sends files (the download command in door mode, a
// copy into a folder locally); function 7 runs a sysop's program or the
// built-in packer.
#include "platform/downloads/menu_functions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform.h"

#include "platform/downloads/child_process.h"
#include "platform/downloads/link_ticket.h"
#include "platform/downloads/listed_files.h"
#include "platform/downloads/local_copy.h"
#include "platform/downloads/outcomes.h"
#include "platform/downloads/send_command.h"
#include "platform/downloads/zip_packer.h"
#include "platform/printable.h"

std::vector<std::string> split_words(std::string_view text)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t')
            ++i;
        if (i > start)
            words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

std::optional<DownloadRequest> parse_download_parameter(std::string_view parameter)
{
    std::vector<std::string> words = split_words(parameter);
    if (words.empty() || upper(words[0].substr(0, 3)) != "/F=")
        return std::nullopt;
    DownloadRequest request;
    std::string_view path = std::string_view(words[0]).substr(3);
    request.is_list = !path.empty() && path[0] == '@';
    if (request.is_list)
        path.remove_prefix(1);
    if (path.empty())
        return std::nullopt;
    for (size_t i = 1; i < words.size(); ++i) {
        if (words[i].size() < 2 || words[i][0] != '/')
            return std::nullopt;
    }
    request.path = std::string(path);
    return request;
}

std::optional<RunRequest> parse_run_parameter(std::string_view parameter)
{
    std::vector<std::string> words = split_words(parameter);
    if (words.size() < 3 || upper(words[0]) != "*C" || upper(words[1]) != "/C")
        return std::nullopt;
    RunRequest request;
    request.name = upper(words[2]);
    request.args.assign(words.begin() + 3, words.end());
    return request;
}

namespace {

// The way the caller chose before TAGLIST.ZIP was packed, for the archive's
// download that follows; taken by the next download.
std::optional<SendWay> way_chosen_first;

// Whether the caller is to choose the way of each download.
bool caller_chooses(const MenuServices& s)
{
    return s.settings->links() && s.settings->send_way == SendWay::ask;
}

// Before TAGLIST.ZIP is packed, which may take a while, the caller chooses
// how it is to go; false after ESC, with nothing to pack or send.
bool choose_way_before_packing(const MenuServices& s, const std::string& archive)
{
    way_chosen_first.reset();
    if (!caller_chooses(s))
        return true;
    char key = s.ask(LINK_QUESTION, "ZL");
    if (key == '\0') {
        if (is_bare_name(archive))
            refuse_archive(s, s.work_dir + "/" + archive);
        return false;
    }
    way_chosen_first = key == 'L' ? SendWay::link : SendWay::zmodem;
    return true;
}

}  // namespace

// A door's download: by ZMODEM or by link, as the caller chooses or the
// sysop set; when the caller chose ZMODEM and no receiver answered,
// nothing went, and the link is offered at once.
int16_t send_from_door(const MenuServices& s, const std::vector<ResolvedFile>& files,
                       std::vector<Outgoing>& out, std::optional<SendWay> chosen)
{
    SendWay way = s.settings->links() ? s.settings->send_way : SendWay::zmodem;
    if (way == SendWay::ask && chosen)
        way = *chosen;
    if (way == SendWay::ask) {
        char key = s.ask(LINK_QUESTION, "ZL");
        if (key == '\0') {
            settle_all(out, 0, FileResult::cancelled, "the caller chose neither ZMODEM nor a link", false);
            return 1;
        }
        way = key == 'L' ? SendWay::link : SendWay::zmodem;
    }
    if (way == SendWay::link)
        return send_by_link(s, files, out);
    bool no_receiver = false;
    // Only where the caller may choose: --download-by zmodem means ZMODEM alone.
    bool may_link = caller_chooses(s);
    int16_t status = send_with_command(s, files, out, may_link ? &no_receiver : nullptr);
    if (!no_receiver || s.session_over())
        return status;
    settle_all(out, 0, FileResult::failed, "not sent", false);
    return send_by_link(s, files, out);
}

int16_t menu_download(const MenuServices& s, std::string_view parameter)
{
    const std::optional<SendWay> chosen = std::exchange(way_chosen_first, std::nullopt);
    std::optional<DownloadRequest> request = parse_download_parameter(parameter);
    if (!request) {
        s.say("Download failed: the request \"" + printable(parameter) + "\" is not understood.");
        return 1;
    }
    // The packer refused the archive for the allowance and told the caller;
    // there is nothing of it to send.
    bool archive_refused = s.allowance && std::exchange(s.allowance->archive_refused, false);
    if (archive_refused && !request->is_list && upper(request->path.substr(0, 3)) == WORK_DRIVE)
        return 1;
    std::vector<std::string> dos_paths{request->path};
    if (request->is_list) {
        std::optional<std::string> text = read_dos_file(s, request->path);
        if (!text) {
            s.say("Download failed: the list " + printable(request->path) + " cannot be read.");
            return 1;
        }
        dos_paths = parse_path_list(*text);
    }
    const DownloadSettings& o = *s.settings;
    if (o.browse_only) {
        s.say(BROWSE_ONLY_MESSAGE);
        std::vector<ResolvedFile> asked;
        for (const std::string& dos_path : dos_paths) {
            if (std::string real = s.real_path(dos_path); !real.empty())
                asked.push_back({dos_path, real});
        }
        std::vector<Outgoing> out = outgoing_files(s, asked);
        settle_all(out, 0, FileResult::refused, "downloads are not offered (browse only)", false);
        record_outcomes(s, out);
        return 1;
    }
    Resolved r = resolve_paths(s, dos_paths);
    std::vector<Outgoing> out = outgoing_files(s, r.files);
    std::string missing = count_of(r.missing, "listed file") + " could not be found";
    if (r.files.empty()) {
        if (r.missing || !r.withheld)
            s.say(r.missing ? "Nothing to send: " + missing + "." : "Nothing to send.");
        return r.missing || r.withheld ? 1 : 0;
    }
    if (r.missing)
        s.say(missing + (r.missing == 1 ? " and is" : " and are") + " left out.");
    int16_t status = 1;
    if (check_allowance(s, out)) {
        status = o.door_mode                   ? send_from_door(s, r.files, out, chosen)
                 : !o.download_command.empty() ? send_with_command(s, r.files, out)
                                               : copy_to_download_folder(s, r.files, out);
    }
    record_outcomes(s, out);
    return status;
}

// A sysop's packer in place of COMP.BAT: the listed files count as its
// archive's bytes, checked against the allowance before it runs (nothing
// is packed when they do not fit) and noted with the archive it made. An
// archive already there (an earlier caller's, with a kept work folder) is
// removed before it runs, and when it fails or writes none nothing is
// sent: the caller never gets an archive that is not of their own tags.
int16_t run_sysop_packer(const MenuServices& s, const std::vector<std::string>& words,
                         const RunRequest& request)
{
    const std::string& archive = request.args.front();
    std::string target = s.work_dir + "/" + archive;
    const bool bare = is_bare_name(archive);
    if (bare)
        unlink(target.c_str());
    std::vector<Outgoing> out;
    if (request.args.size() >= 2 && bare && is_bare_name(request.args.back())) {
        if (std::optional<std::string> list = read_dos_file(s, WORK_DRIVE + request.args.back()))
            out = outgoing_files(s, resolve_paths(s, parse_path_list(*list)).files);
    }
    if (!check_allowance(s, out)) {
        refuse_archive(s, target);
        record_outcomes(s, out);
        return 1;
    }
    ChildResult result;
    int16_t status = run_handed_over(s, words, request.name, ChildPlace{s.work_dir, {}}, &result);
    struct stat made;
    std::string reason = status == 0 ? "" : child_reason(words[0], result);
    if (status == 0 && bare && (stat(target.c_str(), &made) != 0 || !S_ISREG(made.st_mode))) {
        status = 1;
        reason = request.name + " made no " + archive;
        if (!s.session_over())
            s.say(printable(request.name) + " made no " + printable(archive) + "; nothing to send.");
    }
    if (status != 0 && bare)
        refuse_archive(s, target);
    uint64_t members = 0;
    uint64_t member_files = 0;
    for (const Outgoing& o : out) {
        members += o.charge;
        member_files += o.files;
    }
    if (status == 0 && s.allowance && request.args.size() >= 2)
        allowance_note_archive(*s.allowance, target, members, member_files);
    settle_all(out, 0,
               status == 0      ? FileResult::packed
               : result.stopped ? FileResult::cancelled
                                : FileResult::failed,
               reason, false);
    record_outcomes(s, out);
    return status;
}

int16_t menu_run_program(const MenuServices& s, std::string_view parameter)
{
    std::optional<RunRequest> request = parse_run_parameter(parameter);
    if (!request) {
        s.say("Cannot run \"" + printable(parameter) + "\": not a program request.");
        return 1;
    }
    // The archive's download that follows says that nothing is sent here.
    if (s.settings->browse_only)
        return 1;
    if (s.allowance)
        s.allowance->archive_refused = false;
    std::string name = printable(request->name);
    auto program = s.settings->programs.find(request->name);
    if (program != s.settings->programs.end()) {
        std::vector<std::string> words = split_words(program->second);
        if (words.empty()) {
            s.say("Cannot run " + name + ": its command is empty.");
            return 1;
        }
        words.insert(words.end(), request->args.begin(), request->args.end());
        if (request->name == "COMP.BAT" && !request->args.empty()) {
            if (!choose_way_before_packing(s, request->args.front()))
                return 1;
            return run_sysop_packer(s, words, *request);
        }
        return run_handed_over(s, words, name, ChildPlace{s.work_dir, {}});
    }
    if (request->name == "COMP.BAT") {
        if (request->args.size() < 2) {
            s.say("COMP.BAT needs the archive and the list file.");
            return 1;
        }
        if (!choose_way_before_packing(s, request->args.front()))
            return 1;
        return pack_archive(s, request->args.front(), request->args.back());
    }
    s.say("Cannot run " + name + ": no such program is set up here.");
    return 1;
}

int16_t menu_function(const MenuServices& s, int16_t function, const char* parameter)
{
    reset_cancel();
    std::string_view text = parameter ? parameter : "";
    if (function == MENU_DOWNLOAD)
        return menu_download(s, text);
    if (function == MENU_RUN_PROGRAM)
        return menu_run_program(s, text);
    s.say("Menu function " + std::to_string(function) + " is not available.");
    return 1;
}
