#include "winsim/kernel/faults.h"

#include <map>
#include <mutex>

namespace winsim::faults {

namespace {

struct State {
    std::mutex lock;
    std::vector<Fault> faults;
    std::map<std::string, uint32_t, std::less<>> counts;
};

State& state() {
    static State s;
    return s;
}

}  // namespace

void install(std::vector<Fault> faults) {
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.faults = std::move(faults);
    s.counts.clear();
}

void clear() { install({}); }

std::optional<uint32_t> on_call(std::string_view function) {
    auto& s = state();
    std::lock_guard guard(s.lock);
    auto it = s.counts.find(function);
    if (it == s.counts.end()) it = s.counts.emplace(std::string(function), 0).first;
    const uint32_t n = ++it->second;
    for (const auto& f : s.faults) {
        if (f.function == function && (f.call == 0 || f.call == n)) return f.error;
    }
    return std::nullopt;
}

uint32_t calls(std::string_view function) {
    auto& s = state();
    std::lock_guard guard(s.lock);
    auto it = s.counts.find(function);
    return it == s.counts.end() ? 0 : it->second;
}

}  // namespace winsim::faults
