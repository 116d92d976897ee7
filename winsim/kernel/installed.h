// One value a machine installs and every call reads: replaced whole under a lock, read as a
// shared_ptr, so a reader keeps what it got while another is installed.
#pragma once

#include <memory>
#include <mutex>

namespace winsim::kernel {

template <class T>
class Installed {
public:
    std::shared_ptr<T> get() const {
        std::lock_guard guard(lock_);
        return value_;
    }
    // Gives back the value replaced, so that the caller releases it outside the lock.
    [[nodiscard]] std::shared_ptr<T> exchange(std::shared_ptr<T> value) {
        std::lock_guard guard(lock_);
        value_.swap(value);
        return value;
    }

private:
    mutable std::mutex lock_;
    std::shared_ptr<T> value_;
};

}  // namespace winsim::kernel
