// A process-wide cache slot that any thread may read, fill or clear. Every store is
// one whole value; two threads that compute the same value may both store it and the
// later store stays, which is harmless because every stored value is valid.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

namespace dw {

template <typename T>
class Guarded {
public:
    std::optional<T> get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        value_.reset();
    }

private:
    mutable std::mutex mutex_;
    std::optional<T> value_;
};

}  // namespace dw
