// Shared by the program's tests, benchmarks and fuzzers: the console captured or silenced, a booted machine,
// profiles with faults, privileges as a token holds them.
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

// std::wcout sent to `target` for the object's lifetime.
class ConsoleRedirect {
public:
    explicit ConsoleRedirect(std::wstreambuf* target) : saved_(std::wcout.rdbuf(target)) {}
    ~ConsoleRedirect() { std::wcout.rdbuf(saved_); }
    ConsoleRedirect(const ConsoleRedirect&) = delete;
    ConsoleRedirect& operator=(const ConsoleRedirect&) = delete;

private:
    std::wstreambuf* saved_;
};

// std::wcout redirected into a string for the fixture's lifetime.
class ConsoleCapture {
public:
    ConsoleCapture() : redirect_(captured_.rdbuf()) {}

    std::wstring text() const { return captured_.str(); }

private:
    std::wostringstream captured_;
    ConsoleRedirect redirect_;  // after captured_: restores the console before it goes
};

// Swallows everything: for runs that want the printing done but not its text.
class DiscardingBuffer : public std::wstreambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char_type*, std::streamsize count) override { return count; }
};

// A booted machine and the console, in the order they must be torn down.
struct Session {
    explicit Session(std::string_view profile) : machine(profile) {}
    winsim::testing::Machine machine;
    ConsoleCapture console;
};

// The profile with one more [[fault]]: `function`'s `call`-th program call fails (0: every
// call). `error` is a last-error code, or an HRESULT for COM.
inline std::string WithFault(std::string_view profile, std::string_view function, int call,
                             uint32_t error = ERROR_ACCESS_DENIED) {
    std::string text(profile);
    text += "\n[[fault]]\nfunction = \"" + std::string(function) + "\"\ncall = " + std::to_string(call) +
            "\nerror = " + std::to_string(error) + "\n";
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
