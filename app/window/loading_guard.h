// The window's "widgets are being filled" flag for a scope.
#pragma once

namespace dw {

// Sets the flag for the object's life and puts back the value it had, also when
// filling fails, so change handlers stay quiet while widgets are filled.
class LoadingGuard {
public:
    explicit LoadingGuard(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
    ~LoadingGuard() { flag_ = old_; }
    LoadingGuard(const LoadingGuard&) = delete;
    LoadingGuard& operator=(const LoadingGuard&) = delete;

private:
    bool& flag_;
    bool old_;
};

}  // namespace dw
