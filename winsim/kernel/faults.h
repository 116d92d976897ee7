// Injected failures: a profile can make the n-th call of any function fail with an error code.
#pragma once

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

// Counts one call of the program's to `function`; the error to fail it with, if any.
std::optional<uint32_t> on_call(std::string_view function);

// How often the program has called `function` since the last install.
uint32_t calls(std::string_view function);

// The functions a profile may name in a fault. Each adapter's file registers its own with
// WINSIM_FAULTABLE next to the function, or WINSIM_CANNOT_FAIL for one that has no failure
// (a fault on it would test nothing).
enum class Failure { Possible, Impossible };
struct Registration {
    Registration(std::string_view function, Failure failure);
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
