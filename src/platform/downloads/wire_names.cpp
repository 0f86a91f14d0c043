// Real names made safe to send.
#include "platform/downloads/wire_names.h"

#include <cstdint>
#include <set>
#include <vector>

#include "platform/files/nearest_ascii.h"

namespace {

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    while (true) {
        size_t cut = text.find(separator);
        parts.push_back(text.substr(0, cut));
        if (cut == std::string_view::npos)
            return parts;
        text.remove_prefix(cut + 1);
    }
}

}  // namespace

std::string wire_name(std::string_view real)
{
    std::string name;
    for (size_t i = 0; i < real.size();) {
        uint32_t code = 0;
        int length = utf8_sequence(reinterpret_cast<const uint8_t*>(real.data()) + i, real.size() - i, code);
        if (length <= 0)
            return {};
        bool control = code < 0x20 || (code >= 0x7f && code <= 0x9f);
        if (control || code == '/' || code == '\\')
            name += '_';
        else
            name.append(real.substr(i, static_cast<size_t>(length)));
        i += static_cast<size_t>(length);
    }
    if (!name.empty() && (name[0] == '-' || name[0] == '.'))
        name[0] = '_';
    return name;
}

std::string wire_name_or(std::string_view real, std::string_view dos)
{
    std::string name = wire_name(real);
    return name.empty() ? std::string(dos) : name;
}

std::string wire_path(std::string_view dos_rel, std::string_view real_rel)
{
    std::vector<std::string_view> dos = split(dos_rel, '/');
    std::vector<std::string_view> real = split(real_rel, '/');
    std::string path;
    for (size_t i = 0; i < dos.size(); ++i) {
        if (i > 0)
            path += '/';
        path += real.size() == dos.size() ? wire_name_or(real[i], dos[i]) : std::string(dos[i]);
    }
    return path;
}

namespace {

// The folders path lies in, outermost first.
std::vector<std::string> folders_of(std::string_view path)
{
    std::vector<std::string> folders;
    for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
        folders.emplace_back(path.substr(0, slash));
    return folders;
}

bool is_free(const TakenNames& taken, const std::string& name)
{
    if (taken.files.count(name) || taken.folders.count(name))
        return false;
    for (const std::string& folder : folders_of(name)) {
        if (taken.files.count(folder))
            return false;
    }
    return true;
}

void take(TakenNames& taken, const std::string& name)
{
    taken.files.insert(name);
    reserve_folders(taken, name);
}

}  // namespace

void reserve_folders(TakenNames& taken, std::string_view path)
{
    for (std::string& folder : folders_of(path))
        taken.folders.insert(std::move(folder));
}

std::string take_name(TakenNames& taken, const std::string& wanted, const std::string& fallback)
{
    for (const std::string* name : {&wanted, &fallback}) {
        if (!name->empty() && is_free(taken, *name)) {
            take(taken, *name);
            return *name;
        }
    }
    size_t slash = fallback.find_last_of('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = fallback.find_last_of('.');
    if (dot == std::string::npos || dot <= start)
        dot = fallback.size();
    for (size_t k = 2;; ++k) {
        std::string candidate =
            fallback.substr(0, dot) + " (" + std::to_string(k) + ")" + fallback.substr(dot);
        if (is_free(taken, candidate)) {
            take(taken, candidate);
            return candidate;
        }
    }
}
