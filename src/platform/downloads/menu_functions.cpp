// The menu functions: the module's parameter strings parsed, and the work
// dispatched. Function 32 sends files (the download command in door mode, a
// copy into a folder locally); function 7 runs a sysop's program or the
// built-in packer.
#include "platform/downloads/menu_functions.h"

#include "module/platform.h"

#include "platform/downloads/child_process.h"
#include "platform/downloads/listed_files.h"
#include "platform/downloads/local_copy.h"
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

int16_t menu_download(const MenuServices& s, std::string_view parameter)
{
    std::optional<DownloadRequest> request = parse_download_parameter(parameter);
    if (!request) {
        s.say("Download failed: the request \"" + printable(parameter) + "\" is not understood.");
        return 1;
    }
    std::vector<std::string> dos_paths{request->path};
    if (request->is_list) {
        std::optional<std::string> text = read_dos_file(s, request->path);
        if (!text) {
            s.say("Download failed: the list " + printable(request->path) + " cannot be read.");
            return 1;
        }
        dos_paths = parse_path_list(*text);
    }
    Resolved r = resolve_paths(s, dos_paths);
    std::string missing = count_of(r.missing, "listed file") + " could not be found";
    if (r.files.empty()) {
        s.say(r.missing ? "Nothing to send: " + missing + "." : "Nothing to send.");
        return r.missing ? 1 : 0;
    }
    if (r.missing)
        s.say(missing + (r.missing == 1 ? " and is" : " and are") + " left out.");
    const Options& o = *s.options;
    if (o.door_mode() || !o.download_command.empty())
        return send_with_command(s, r.files);
    return copy_to_download_folder(s, r.files);
}

int16_t menu_run_program(const MenuServices& s, std::string_view parameter)
{
    std::optional<RunRequest> request = parse_run_parameter(parameter);
    if (!request) {
        s.say("Cannot run \"" + printable(parameter) + "\": not a program request.");
        return 1;
    }
    std::string name = printable(request->name);
    auto program = s.options->programs.find(request->name);
    if (program != s.options->programs.end()) {
        std::vector<std::string> words = split_words(program->second);
        if (words.empty()) {
            s.say("Cannot run " + name + ": its command is empty.");
            return 1;
        }
        words.insert(words.end(), request->args.begin(), request->args.end());
        return run_handed_over(s, words, name, ChildPlace{s.work_dir, {}});
    }
    if (request->name == "COMP.BAT") {
        if (request->args.size() < 2) {
            s.say("COMP.BAT needs the archive and the list file.");
            return 1;
        }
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
