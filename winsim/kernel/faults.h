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

}  // namespace winsim::faults
