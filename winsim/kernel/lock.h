// A mutex for the kernel's short critical sections, which most exported calls pass through:
// taking and releasing it when free is one atomic instruction each, where the pair costs some
// fifty instructions with a pthread mutex. Waiters sleep on the atomic rather than spin.
#pragma once

#include <atomic>

namespace winsim::kernel {

class Lock {
public:
    void lock() noexcept {
        int expected = kFree;
        if (!state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire)) wait();
    }

    void unlock() noexcept {
        if (state_.exchange(kFree, std::memory_order_release) == kContended) state_.notify_one();
    }

private:
    enum : int { kFree, kHeld, kContended };

    void wait() noexcept {
        // Marked contended while anyone may sleep, so that the holder knows to wake one.
        while (state_.exchange(kContended, std::memory_order_acquire) != kFree) {
            state_.wait(kContended, std::memory_order_relaxed);
        }
    }

    std::atomic<int> state_{kFree};
};

}  // namespace winsim::kernel
