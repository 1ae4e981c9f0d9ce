// The operating-system facts and calls the compatibility child needs.
#pragma once

#include <optional>
#include <string>

#include "engine/platform/file_access.h"

namespace dw::dw_compat {

// Opens (creating or emptying) `path` and takes an exclusive advisory lock on it
// without waiting; an empty descriptor when the file cannot be opened or another
// holder has the lock. The lock lasts as long as the descriptor.
UniqueFd try_lock_file(const std::string& path);
// Lowers this process's scheduling priority by `increment`; failures are ignored.
void lower_priority(int increment) noexcept;
// The 1-minute load average; none when the system gives none.
std::optional<double> load_average() noexcept;
// Logical processors online; 0 when the system cannot tell.
int cpu_count() noexcept;
// The processor type as the system names it ("x86_64", "aarch64"); "" when unknown.
std::string machine_name();
// The kernel release; "" when unknown.
std::string kernel_release();
// One line naming the operating system ("Linux 6.1.0-18-amd64"); "" when unknown.
std::string system_description();
// True when `path` names a folder.
bool is_folder(const std::string& path);
// Renames `from` over `to` in one step (an existing `to` is replaced); 0 or the error number.
int replace_file(const std::string& from, const std::string& to) noexcept;
// The local date and time now, "2026-05-04T09:30:00".
std::string local_now_iso();

}  // namespace dw::dw_compat
