// Shared by the token tests: the example token's profile, failure messages.
#pragma once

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

}  // namespace token_testing
