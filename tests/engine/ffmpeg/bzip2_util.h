// bzip2 archives made in the test, for the codec download's unpacking.
#pragma once

#include <string>

#include <bzlib.h>

namespace dwtest {

// `data` compressed at the highest level; "" when the library refuses.
inline std::string bzip2_bytes(const std::string& data) {
    std::string out(data.size() + data.size() / 100 + 700, '\0');
    auto size = static_cast<unsigned>(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()), unsigned(data.size()), 9, 0, 0) !=
        BZ_OK)
        return {};
    out.resize(size);
    return out;
}

}  // namespace dwtest
