// A cancel flag owned by the caller of a long operation. Another thread (usually the
// GUI thread) sets it; the operation looks at it with a non-blocking test while it
// waits and ends with Cancelled. Once set it stays set.
#pragma once

#include <atomic>

namespace dw {

class CancelEvent {
public:
    CancelEvent() = default;
    CancelEvent(const CancelEvent&) = delete;
    CancelEvent& operator=(const CancelEvent&) = delete;

    void set() noexcept { flag_.store(true, std::memory_order_release); }
    bool is_set() const noexcept { return flag_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> flag_{false};
};

}  // namespace dw
