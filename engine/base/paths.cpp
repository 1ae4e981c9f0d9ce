/*
 * Splits paths by returning views into the caller's text, each function building on the one
 * before: file name, then stem and extension, then the path shortened by the extension's length.
 */
#include "engine/base/paths.h"

namespace dw {

std::string_view file_name_of(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

NameParts name_parts(std::string_view path) {
    const std::string_view name = file_name_of(path);
    const auto dot = name.rfind('.');
    // In ".jpg" the first other character, at 1, lies past the dot at 0: no extension.
    if (dot == std::string_view::npos || name.find_first_not_of('.') > dot) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

std::string_view path_without_ext(std::string_view path) {
    return path.substr(0, path.size() - name_parts(path).ext.size());
}

}  // namespace dw
