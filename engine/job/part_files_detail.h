// Internals of part files, reachable by its tests; not part of the engine's interface.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/job/part_files.h"

namespace dw {

// rename that never replaces `dst`: renameat2 RENAME_NOREPLACE, else link + unlink.
void _rename_noreplace(const std::string& src, const std::string& dst);

std::string _pending_dir();  // data folder + "/pending", created

std::string _pending_rec(const std::string& part);  // sha1(part) + ".txt" in it

void _pending_add(const std::string& part) noexcept;

bool _pid_alive(long long pid);

}  // namespace dw
