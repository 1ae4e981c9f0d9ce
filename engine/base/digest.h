// Digests as lower-case hexadecimal text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dw {

// Bytes as lower-case hexadecimal text.
std::string hex_text(const unsigned char* bytes, std::size_t size);

std::string sha1_hex(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

}  // namespace dw
