// Digests as lower-case hexadecimal text.
#pragma once

#include <string>
#include <string_view>

namespace dw {

std::string sha1_hex(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

}  // namespace dw
