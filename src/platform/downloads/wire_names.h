// The names files go by when they leave: the real Linux names, made safe
// for the caller's side, where the browser itself only ever shows 8.3 names.
//
// A real name is sent only when it is valid UTF-8 (else the file's 8.3 name
// goes instead); on the way, every control byte (0-31, 127, and the C1
// controls U+0080 to U+009F) and every path separator ('/', '\') becomes
// '_', and so does a first character '-' or '.', so the name can neither
// move the caller's cursor, start a ZMODEM dialog, climb out of the
// receiver's folder, hide itself nor pass for an option.
#pragma once

#include <set>
#include <string>
#include <string_view>

// The real name made safe; empty when it is not valid UTF-8 (or is empty).
std::string wire_name(std::string_view real);

// The name for one component: the real one made safe, else the 8.3 one.
std::string wire_name_or(std::string_view real, std::string_view dos);

// The path of a file beneath its drive as it leaves: each component of
// real_rel ("docs/Read me.txt") made safe, or the component of dos_rel
// ("DOCS/README~1.TXT") in its place where it cannot be; dos_rel itself
// when the two do not have the same number of components.
std::string wire_path(std::string_view dos_rel, std::string_view real_rel);

// The names given so far in one batch or one archive, with the folders
// they lie in. A name is never given twice, and never both as a file and
// as a folder of another name, so a receiver keeps every file and unzip
// extracts every member.
struct TakenNames {
    std::set<std::string> files;
    std::set<std::string> folders;
};

// Reserves the folders of path ("a/b/c.txt": "a" and "a/b") before any name
// is given, so that no file takes a name that a later one needs as a folder.
void reserve_folders(TakenNames& taken, std::string_view path);

// The name a file goes by, now taken: wanted when it is free, else
// fallback (its 8.3 name or path), else the first of "fallback (2)",
// "fallback (3)"... that is free, the number before the extension of the
// last component.
std::string take_name(TakenNames& taken, const std::string& wanted, const std::string& fallback);
