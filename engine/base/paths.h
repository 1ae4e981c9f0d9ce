// The one rule by which the whole program splits a file name into its stem and its
// extension: the extension is the text from the last "." of the file name (the part
// of the path after its last "/") to the end, unless only dots come before that "."
// (".jpg", "..", ".DS_Store" have none: leading dots mark a hidden file, not a type).
// "a.tar.gz" has the extension ".gz", "a." the extension ".".
#pragma once

#include <string_view>

namespace dw {

// The file name of `path`: the text after its last "/" (all of it when there is none).
std::string_view file_name_of(std::string_view path);

// The file name of a path split by the rule above; views into the path, the
// extension with its dot and as written.
struct NameParts {
    std::string_view stem;
    std::string_view ext;
};
NameParts name_parts(std::string_view path);

// `path` without the extension of its file name; the folders stay.
std::string_view path_without_ext(std::string_view path);

}  // namespace dw
