// Injected failures: a profile can make the n-th call of any function fail with an error code.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace winsim::faults {

struct Fault {
    std::string function;  // an exported function, or "Interface::Method" for COM
    uint32_t call = 0;     // which call fails, counting from 1; 0 fails every call
    uint32_t error = 0;    // the last-error code (an HRESULT for COM methods)
};

// Replaces the installed faults and restarts every call count.
void install(std::vector<Fault> faults);
void clear();

// One function's count of the program's calls. Counters are never freed (install only
// restarts them), so a call site may keep a pointer to the one of its function.
struct Counter {
    explicit Counter(std::string_view function) : function(function) {}
    const std::string function;
    std::atomic<uint32_t> calls{0};
    // Whether an installed fault names this function: the only case that needs the lock.
    std::atomic<bool> armed{false};
};

// What one call site remembers: the counter of the function it served last (null at first).
using CallSite = std::atomic<Counter*>;

// The counter of `function`, made on its first use.
Counter& counter(std::string_view function);
// The error an installed fault gives the `n`-th call counted by `counter`, if any.
std::optional<uint32_t> fault_for(const Counter& counter, uint32_t n);

// Counts one call of the program's to `function`; the error to fail it with, if any. A call
// that races with install counts toward the old faults or the new ones.
inline std::optional<uint32_t> on_call(std::string_view function, CallSite& site) {
    Counter* c = site.load(std::memory_order_acquire);
    // Compared by content: a caller's name need not live at a fixed address.
    if (!c || c->function != function) {
        c = &counter(function);
        site.store(c, std::memory_order_release);
    }
    // Acquire: a count restarted by install comes with the flags that install set.
    const uint32_t n = c->calls.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (!c->armed.load(std::memory_order_acquire)) return std::nullopt;
    return fault_for(*c, n);
}

// How often the program has called `function` since the last install.
uint32_t calls(std::string_view function);

// The installed faults that have not failed a call since they were installed, in the
// profile's order: a fault that never fires tests nothing.
std::vector<Fault> unfired();
// One line per unfired fault, "winsim: fault never fired: NAME call N error E".
std::vector<std::string> unfired_report();
// From now on keeps the host file `path` holding unfired_report(), rewritten at each install
// and when a fault first fires, so that it holds however the process ends (the program may
// leave through _Exit). An empty file says every fault fired; none, that none was installed.
// A file that cannot be written is said once on standard error.
void report_unfired_to(std::string path);

// The functions a profile may name in a fault. Each adapter's file registers its own with
// WINSIM_FAULTABLE next to the function, or WINSIM_CANNOT_FAIL for one that has no failure
// (a fault on it would test nothing).
enum class Failure { Possible, Impossible };
// The names are kept as views: they must be of static storage, as literals are.
struct Registration {
    Registration(std::string_view function, Failure failure);
    // "owner::method", for COM's "Interface::Method".
    Registration(std::string_view owner, std::string_view method, Failure failure);
};

enum class Known { Faultable, CannotFail, Unknown };
Known known(std::string_view function);
// The registered name that differs from `function` only in case, or empty.
std::string spelled(std::string_view function);

}  // namespace winsim::faults

#define WINSIM_FAULT_JOIN(a, b) a##b
#define WINSIM_FAULT_NAME(n) WINSIM_FAULT_JOIN(winsim_fault_registration_, n)
// `name` is an exported function, or "Interface::Method" for COM.
#define WINSIM_FAULTABLE(name)                                                   \
    static const ::winsim::faults::Registration WINSIM_FAULT_NAME(__COUNTER__) { \
        name, ::winsim::faults::Failure::Possible                                \
    }
#define WINSIM_CANNOT_FAIL(name)                                                 \
    static const ::winsim::faults::Registration WINSIM_FAULT_NAME(__COUNTER__) { \
        name, ::winsim::faults::Failure::Impossible                              \
    }
