#include "winsim/kernel/state_reset.h"

#include <mutex>
#include <vector>

namespace winsim::kernel {

namespace {

struct Registry {
    std::mutex lock;
    std::vector<void (*)()> clears;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

void on_reset(void (*clear)()) {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    r.clears.push_back(clear);
}

void reset_registered_state() {
    std::vector<void (*)()> clears;
    {
        auto& r = registry();
        std::lock_guard guard(r.lock);
        clears = r.clears;
    }
    for (auto clear : clears) clear();
}

}  // namespace winsim::kernel
