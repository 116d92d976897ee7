// Memory a Windows function allocated for the caller, released with LocalFree on every way out.
#pragma once

#include <windows.h>

template <typename Pointer>
class ScopedLocal {
public:
    ScopedLocal() = default;
    ~ScopedLocal() {
        if (pointer_ != nullptr) LocalFree(pointer_);
    }
    ScopedLocal(const ScopedLocal&) = delete;
    ScopedLocal& operator=(const ScopedLocal&) = delete;

    Pointer get() const { return pointer_; }
    // For the out-parameter of the call that allocates.
    Pointer* out() { return &pointer_; }

private:
    Pointer pointer_ = nullptr;
};
