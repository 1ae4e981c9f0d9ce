#include "engine/encoder.h"

namespace dw {

Guarded<std::string> ENC_CACHE;

}  // namespace dw
