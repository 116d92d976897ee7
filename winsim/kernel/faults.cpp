#include "winsim/kernel/faults.h"

#include <algorithm>
#include <cctype>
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
