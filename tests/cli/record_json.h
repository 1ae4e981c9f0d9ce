// Engine records as JSON objects for the test driver: every field under its own name,
// in field order, a stored "none" as null.
#pragma once

#include "engine/base/records.h"
#include "tests/cli/cli.h"

namespace dwcli {

Json audio_stream_json(const dw::AudioStream& a);
Json hint_json(const dw::HintValue& v);
Json hints_json(const dw::Hints& hints);
Json media_info_json(const dw::MediaInfo& m);

}  // namespace dwcli
