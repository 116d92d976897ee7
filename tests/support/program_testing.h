// Shared by the program's tests: the console captured, a booted machine, profiles with faults.
#pragma once

#include <windows.h>

#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "winsim_testing.h"

namespace program_testing {

// std::wcout redirected into a string for the fixture's lifetime.
class ConsoleCapture {
public:
    ConsoleCapture() : saved_(std::wcout.rdbuf(captured_.rdbuf())) {}
    ~ConsoleCapture() { std::wcout.rdbuf(saved_); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::wstring text() const { return captured_.str(); }

private:
    std::wostringstream captured_;
    std::wstreambuf* saved_;
};

// A booted machine and the console, in the order they must be torn down.
struct Session {
    explicit Session(std::string_view profile) : machine(profile) {}
    winsim::testing::Machine machine;
    ConsoleCapture console;
};

// The profile with one more [[fault]]: `function`'s `call`-th program call fails (0: every
// call).
inline std::string WithFault(std::string_view profile, std::string_view function, int call,
                             int error = ERROR_ACCESS_DENIED) {
    std::string text(profile);
    text += "\n[[fault]]\nfunction = \"" + std::string(function) + "\"\ncall = " +
            std::to_string(call) + "\nerror = " + std::to_string(error) + "\n";
    return text;
}

}  // namespace program_testing
