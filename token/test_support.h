// Shared by the token tests: the console captured, profiles with faults, failure messages.
#pragma once

#include <windows.h>

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "winsim_testing.h"

namespace token_testing {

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

// The literal token of the report example: a user with None, Everyone, deny-only
// Administrators and a logon SID, two privileges.
inline constexpr std::string_view exampleProfile = R"(
computer = "WORKSTATION"
domain_sid = "S-1-5-21-111-222-333"

[[account]]
name = "user"
rid = 1001
type = "user"

[logon]
user = "user"
authentication_id = [0, 776]
groups = [
  { sid = "S-1-5-21-111-222-333-513", attributes = 0x7 },
  { sid = "S-1-1-0", attributes = 0x7 },
  { sid = "S-1-5-32-544", attributes = 0x10 },
  { sid = "S-1-5-5-0-776", attributes = 0xC0000007 },
]
privileges = [
  { name = "SeShutdownPrivilege", attributes = 0 },
  { name = "SeChangeNotifyPrivilege", attributes = 0x3 },
]
)";

// The profile with one [[fault]]: `function`'s `call`-th program call fails (0: every call).
inline std::string WithFault(std::string_view profile, std::string_view function, int call,
                             int error = ERROR_ACCESS_DENIED) {
    std::string text(profile);
    text += "\n[[fault]]\nfunction = \"" + std::string(function) + "\"\ncall = " +
            std::to_string(call) + "\nerror = " + std::to_string(error) + "\n";
    return text;
}

// The message of the std::logic_error that `action` throws, or "(no logic_error)".
template <typename Action>
std::string LogicErrorOf(Action&& action) {
    try {
        action();
    } catch (const std::logic_error& e) {
        return e.what();
    }
    return "(no logic_error)";
}

}  // namespace token_testing
