#include "winsim/kernel/faults.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>

namespace winsim::faults {

namespace {

struct State {
    std::mutex lock;
    std::vector<Fault> faults;
    std::map<std::string, std::unique_ptr<Counter>, std::less<>> counters;
};

State& state() {
    static State s;
    return s;
}

Counter& counter_locked(State& s, std::string_view function) {
    auto it = s.counters.find(function);
    if (it == s.counters.end())
        it = s.counters.emplace(std::string(function), std::make_unique<Counter>(function)).first;
    return *it->second;
}

}  // namespace

void install(std::vector<Fault> faults) {
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.faults = std::move(faults);
    for (const auto& f : s.faults) counter_locked(s, f.function);
    for (auto& entry : s.counters) {
        Counter& c = *entry.second;
        const bool armed = std::any_of(s.faults.begin(), s.faults.end(),
                                       [&](const Fault& f) { return f.function == c.function; });
        c.armed.store(armed, std::memory_order_relaxed);
    }
    // Release: whoever counts from the restarted value also sees the flags above.
    for (auto& entry : s.counters) entry.second->calls.store(0, std::memory_order_release);
}

void clear() { install({}); }

Counter& counter(std::string_view function) {
    auto& s = state();
    std::lock_guard guard(s.lock);
    return counter_locked(s, function);
}

std::optional<uint32_t> fault_for(const Counter& counter, uint32_t n) {
    auto& s = state();
    std::lock_guard guard(s.lock);
    for (const auto& f : s.faults) {
        if (f.function == counter.function && (f.call == 0 || f.call == n)) return f.error;
    }
    return std::nullopt;
}

std::optional<uint32_t> on_call(std::string_view function) {
    CallSite site{nullptr};
    return on_call(function, site);
}

uint32_t calls(std::string_view function) {
    auto& s = state();
    std::lock_guard guard(s.lock);
    auto it = s.counters.find(function);
    return it == s.counters.end() ? 0 : it->second->calls.load(std::memory_order_relaxed);
}

namespace {

// Filled by static initialisers, before any profile is read.
struct Registry {
    std::mutex lock;
    std::map<std::string, Failure, std::less<>> functions;
};

Registry& registry() {
    static Registry r;
    return r;
}

bool same_but_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

Registration::Registration(std::string_view function, Failure failure) {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    r.functions.emplace(std::string(function), failure);
}

Known known(std::string_view function) {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    const auto it = r.functions.find(function);
    if (it == r.functions.end()) return Known::Unknown;
    return it->second == Failure::Possible ? Known::Faultable : Known::CannotFail;
}

std::string spelled(std::string_view function) {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    for (const auto& [name, failure] : r.functions) {
        if (same_but_case(name, function)) return name;
    }
    return {};
}

}  // namespace winsim::faults
