// Shared by the program's tests: the console captured, a booted machine, profiles with faults,
// privileges as a token holds them.
#pragma once

#include <windows.h>

#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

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

inline bool SameLuid(LUID a, LUID b) { return a.LowPart == b.LowPart && a.HighPart == b.HighPart; }

// The attributes privilege `name` has in `token`, or nothing when the token does not hold it.
// Read with the system's calls alone, so that it does not lean on the code under test.
inline std::optional<DWORD> PrivilegeAttributes(HANDLE token, LPCWSTR name) {
    LUID luid{};
    if (!LookupPrivilegeValueW(NULL, name, &luid)) return std::nullopt;
    DWORD length = 0;
    GetTokenInformation(token, TokenPrivileges, NULL, 0, &length);
    std::vector<BYTE> buffer(length);
    if (!GetTokenInformation(token, TokenPrivileges, buffer.data(), length, &length)) return std::nullopt;
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
        if (SameLuid(privileges->Privileges[i].Luid, luid)) return privileges->Privileges[i].Attributes;
    }
    return std::nullopt;
}

// The same for the process token.
inline std::optional<DWORD> ProcessPrivilegeAttributes(LPCWSTR name) {
    HANDLE token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
    const std::optional<DWORD> attributes = PrivilegeAttributes(token, name);
    CloseHandle(token);
    return attributes;
}

}  // namespace program_testing
