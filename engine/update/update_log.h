// The update log: "update.log" in the data folder, one line per check, refusal and
// launch step, written from the window and from the update threads.
#pragma once

#include <cstdint>
#include <string_view>

namespace dw {

// A log larger than this is moved to "update.log.old" before the next line.
inline constexpr std::int64_t UPDATE_LOG_LIMIT = 262144;

// Appends "YYYY-mm-dd HH:MM:SS  msg" (local time) and a line end. Writers of this
// process take turns; every failure is swallowed and loses only this line.
void update_log(std::string_view msg) noexcept;

}  // namespace dw
