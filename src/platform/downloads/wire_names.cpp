// Real names made safe to send.
#include "platform/downloads/wire_names.h"

#include <cstdint>
#include <set>
#include <vector>

namespace {

// The length of the UTF-8 sequence at text[i] and its code point, or 0 when
// it is not a valid one (overlong forms, surrogates and code points past
// U+10FFFF are not).
size_t utf8_sequence(std::string_view text, size_t i, uint32_t& code)
{
    auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    uint8_t lead = byte(i);
    size_t length;
    uint32_t minimum;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, code = lead & 0x1fu, minimum = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, code = lead & 0x0fu, minimum = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, code = lead & 0x07u, minimum = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80)
            return 0;
        code = code << 6 | (byte(i + k) & 0x3fu);
    }
    if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return length;
}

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
        size_t length = utf8_sequence(real, i, code);
        if (length == 0)
            return {};
        bool control = code < 0x20 || (code >= 0x7f && code <= 0x9f);
        if (control || code == '/' || code == '\\')
            name += '_';
        else
            name.append(real.substr(i, length));
        i += length;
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
