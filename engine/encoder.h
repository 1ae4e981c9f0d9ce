// The H.264 encoder choice. The slot exists from the start so that switching a codec
// on or off can make the next stamp choose its encoder afresh.
#pragma once

#include <string>

#include "engine/guarded.h"

namespace dw {

// The encoder that encoder detection found working; empty when the process starts.
extern Guarded<std::string> ENC_CACHE;

}  // namespace dw
