// The part-file discipline: a copy is written under "<final>.part", claimed with an
// exclusive create and recorded in the data folder's "pending" folder, then moved to
// its final name by a rename that never replaces a file. Records of processes that
// died let the next start delete what they left behind.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/cancel.h"
#include "engine/base/records.h"

namespace dw {

inline constexpr int RENAME_TRIES = 12;

// The naming rule of a job's kind: the first free output name for `src` in `folder`.
using OutputNamer = std::function<std::string(const std::string& src, const std::string& folder)>;

void _pending_remove(const std::string& part) noexcept;

// Deletes the part files whose recording process is gone, and their records; returns
// the deleted part paths. Only a regular file whose path ends in ".part", whose record
// is the one its path names, and whose final name is a stamped-copy name is ever deleted.
std::vector<std::string> cleanup_stale_parts() noexcept;

// Picks the output name (by `namer`, the video rule when empty), creates its part file
// exclusively and records it: (final, part).
std::pair<std::string, std::string> _claim_part(const std::string& src, const StampSettings& st,
                                                const std::optional<std::string>& out_path = std::nullopt,
                                                const OutputNamer& namer = {});

// Moves the finished part to `final`, or to the next free name when `final` was taken
// meanwhile; returns the name used. Retries locked files with a back-off that ends at
// once when `cancel` is set.
std::string _rename_with_retry(const std::string& part, const std::string& src, const std::string& final,
                               std::optional<int> tries = std::nullopt, const CancelEvent* cancel = nullptr,
                               const OutputNamer& namer = {});

// Deletes `p` when it exists, retrying briefly; never throws.
void _silent_remove(const std::string& p) noexcept;

}  // namespace dw
