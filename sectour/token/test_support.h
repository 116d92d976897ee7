// Shared by the token tests: the example token's profile, failure messages, a thread that
// impersonates the process token.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace token_testing {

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

// The calling thread impersonating a duplicate of the process token. Start() asserts each
// step, so it belongs inside ASSERT_NO_FATAL_FAILURE. Both handles close with the object; the
// thread reverts only when the test asks it to.
class ProcessTokenImpersonation {
public:
    ProcessTokenImpersonation() = default;
    ~ProcessTokenImpersonation() {
        if (impersonation_ != NULL) CloseHandle(impersonation_);
        if (processToken_ != NULL) CloseHandle(processToken_);
    }
    ProcessTokenImpersonation(const ProcessTokenImpersonation&) = delete;
    ProcessTokenImpersonation& operator=(const ProcessTokenImpersonation&) = delete;

    void Start() {
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &processToken_));
        ASSERT_TRUE(DuplicateToken(processToken_, SecurityImpersonation, &impersonation_));
        ASSERT_TRUE(SetThreadToken(NULL, impersonation_));
    }

    HANDLE processToken() const { return processToken_; }
    HANDLE impersonation() const { return impersonation_; }

private:
    HANDLE processToken_ = NULL;
    HANDLE impersonation_ = NULL;
};

}  // namespace token_testing
