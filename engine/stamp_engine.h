// Date Weave's stamping engine: everything below the window.
#pragma once

#include "engine/constants.h"
#include "engine/encoder.h"
#include "engine/errors.h"
#include "engine/folders.h"
#include "engine/guarded.h"
#include "engine/numtext.h"
#include "engine/records.h"
