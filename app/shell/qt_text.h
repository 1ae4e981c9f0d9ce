// The engine's texts (UTF-8) as Qt strings.
#pragma once

#include <string_view>

#include <QString>

namespace dw {

inline QString utf8(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace dw
