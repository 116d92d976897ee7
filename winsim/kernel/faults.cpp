#include "winsim/kernel/faults.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace winsim::faults {

namespace {

struct State {
    std::mutex lock;
    std::vector<Fault> faults;
    std::vector<bool> fired;  // one per fault
    std::string report;       // the host file that lists the unfired faults, if any
    bool report_failed = false;
    std::map<std::string, std::unique_ptr<Counter>, std::less<>> counters;
};

// Never destroyed: a call made while the process exits still counts, and the exit does not
// spend its time freeing what the process is about to drop.
State& state() {
    static State& s = *new State;
    return s;
}

Counter& counter_locked(State& s, std::string_view function) {
    auto it = s.counters.find(function);
    if (it == s.counters.end())
        it = s.counters.emplace(std::string(function), std::make_unique<Counter>(function)).first;
    return *it->second;
}

std::vector<std::string> unfired_report_locked(const State& s) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < s.faults.size(); ++i) {
        if (s.fired[i]) continue;
        const Fault& f = s.faults[i];
        lines.push_back("winsim: fault never fired: " + f.function + " call " + std::to_string(f.call) +
                        " error " + std::to_string(f.error));
    }
    return lines;
}

void write_report_locked(State& s) {
    if (s.report.empty()) return;
    std::FILE* out = std::fopen(s.report.c_str(), "w");
    bool written = out != nullptr;
    if (out) {
        for (const auto& line : unfired_report_locked(s))
            written = std::fprintf(out, "%s\n", line.c_str()) >= 0 && written;
        written = std::fclose(out) == 0 && written;
    }
    if (!written && !s.report_failed) {
        s.report_failed = true;
        std::fprintf(stderr, "winsim: cannot write the list of unfired faults to %s\n", s.report.c_str());
    }
}

}  // namespace

void install(std::vector<Fault> faults) {
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.faults = std::move(faults);
    s.fired.assign(s.faults.size(), false);
    for (const auto& f : s.faults) counter_locked(s, f.function);
    for (auto& entry : s.counters) {
        Counter& c = *entry.second;
        const bool armed = std::any_of(s.faults.begin(), s.faults.end(),
                                       [&](const Fault& f) { return f.function == c.function; });
        c.armed.store(armed, std::memory_order_relaxed);
    }
    // Release: whoever counts from the restarted value also sees the flags above.
    for (auto& entry : s.counters) entry.second->calls.store(0, std::memory_order_release);
    write_report_locked(s);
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
    for (std::size_t i = 0; i < s.faults.size(); ++i) {
        const Fault& f = s.faults[i];
        if (f.function == counter.function && (f.call == 0 || f.call == n)) {
            if (!s.fired[i]) {
                s.fired[i] = true;
                write_report_locked(s);
            }
            return f.error;
        }
    }
    return std::nullopt;
}

uint32_t calls(std::string_view function) {
    auto& s = state();
    std::lock_guard guard(s.lock);
    auto it = s.counters.find(function);
    return it == s.counters.end() ? 0 : it->second->calls.load(std::memory_order_relaxed);
}

std::vector<Fault> unfired() {
    auto& s = state();
    std::lock_guard guard(s.lock);
    std::vector<Fault> left;
    for (std::size_t i = 0; i < s.faults.size(); ++i) {
        if (!s.fired[i]) left.push_back(s.faults[i]);
    }
    return left;
}

std::vector<std::string> unfired_report() {
    auto& s = state();
    std::lock_guard guard(s.lock);
    return unfired_report_locked(s);
}

void report_unfired_to(std::string path) {
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.report = std::move(path);
    s.report_failed = false;
}

namespace {

// Filled by static initialisers, before any profile is read. Registering only notes the names:
// every program pays for its registrations at start-up, and only one whose profile names a
// fault asks about them, so they are indexed at the first question.
struct Registry {
    struct Added {
        std::string_view owner;  // empty for an exported function
        std::string_view name;
        Failure failure;
    };
    std::mutex lock;
    std::vector<Added> added;
    std::size_t indexed = 0;  // how many of `added` are in `functions`
    std::map<std::string, Failure, std::less<>> functions;
};

Registry& registry() {
    static Registry r;
    return r;
}

void add(std::string_view owner, std::string_view name, Failure failure) {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    if (r.added.empty()) r.added.reserve(512);
    r.added.push_back({owner, name, failure});
}

// The first registration of a name stands, as when each was indexed as it came.
const std::map<std::string, Failure, std::less<>>& functions_locked(Registry& r) {
    for (; r.indexed < r.added.size(); ++r.indexed) {
        const Registry::Added& a = r.added[r.indexed];
        std::string name(a.owner);
        if (!name.empty()) name += "::";
        name += a.name;
        r.functions.emplace(std::move(name), a.failure);
    }
    return r.functions;
}

bool same_but_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

Registration::Registration(std::string_view function, Failure failure) { add({}, function, failure); }

Registration::Registration(std::string_view owner, std::string_view method, Failure failure) {
    add(owner, method, failure);
}

Known known(std::string_view function) {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    const auto& functions = functions_locked(r);
    const auto it = functions.find(function);
    if (it == functions.end()) return Known::Unknown;
    return it->second == Failure::Possible ? Known::Faultable : Known::CannotFail;
}

std::string spelled(std::string_view function) {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    for (const auto& [name, failure] : functions_locked(r)) {
        if (same_but_case(name, function)) return name;
    }
    return {};
}

}  // namespace winsim::faults
