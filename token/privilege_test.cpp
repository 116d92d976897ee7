#include "token/privilege.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tests/support/program_testing.h"
#include "token/current_token.h"
#include "token/scoped_handle.h"
#include "token/test_support.h"

namespace {

using program_testing::WithFault;
using token_testing::exampleProfile;
using token_testing::LogicErrorOf;

// The attributes `name` has in `token`, or nothing when the token does not hold it.
std::optional<DWORD> PrivilegeAttributes(HANDLE token, LPCWSTR name) {
    LUID luid{};
    if (!LookupPrivilegeValueW(NULL, name, &luid)) return std::nullopt;
    const TokenInformation information = QueryTokenInformation(token, TokenPrivileges);
    const auto* privileges = information.record<TOKEN_PRIVILEGES>();
    if (privileges == nullptr) return std::nullopt;
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
        const LUID held = privileges->Privileges[i].Luid;
        if (held.LowPart == luid.LowPart && held.HighPart == luid.HighPart)
            return privileges->Privileges[i].Attributes;
    }
    return std::nullopt;
}

std::optional<DWORD> ProcessPrivilege(LPCWSTR name) {
    HANDLE token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
    const ScopedHandle owned(token);
    return PrivilegeAttributes(owned.get(), name);
}

TEST(SetPrivilege, SwitchesAHeldPrivilege) {
    struct Case {
        LPCWSTR name;
        bool enable;
        DWORD expected;  // attributes afterwards
    };
    const Case cases[] = {
        {L"SeShutdownPrivilege", true, SE_PRIVILEGE_ENABLED},
        {L"SeShutdownPrivilege", false, 0},  // already off: still a success
        // Enabled by default, switched off: nothing brings the earlier state back.
        {L"SeChangeNotifyPrivilege", false, SE_PRIVILEGE_ENABLED_BY_DEFAULT},
        {L"SeChangeNotifyPrivilege", true, SE_PRIVILEGE_ENABLED_BY_DEFAULT | SE_PRIVILEGE_ENABLED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.enable ? "enable " : "disable ") << c.name);
        winsim::testing::Machine machine(exampleProfile);
        EXPECT_NO_THROW(SetPrivilege(c.name, c.enable));
        EXPECT_EQ(ProcessPrivilege(c.name), c.expected);
        EXPECT_TRUE(winsim::testing::live_resources().empty());
    }
}

TEST(SetPrivilege, EnablingTwiceAndDisablingAfterwards) {
    winsim::testing::Machine machine(exampleProfile);
    SetPrivilege(L"SeShutdownPrivilege", true);
    SetPrivilege(L"SeShutdownPrivilege", true);
    EXPECT_EQ(ProcessPrivilege(L"SeShutdownPrivilege"), static_cast<DWORD>(SE_PRIVILEGE_ENABLED));
    SetPrivilege(L"SeShutdownPrivilege", false);
    EXPECT_EQ(ProcessPrivilege(L"SeShutdownPrivilege"), 0u);
}

TEST(SetPrivilege, FailuresCloseTheTokenAndCarryTheirMessage) {
    struct Case {
        const char* what;
        std::string profile;
        LPCWSTR name;
        bool enable;
        const char* message;
    };
    const Case cases[] = {
        {"not held, enable", std::string(exampleProfile), L"SeSecurityPrivilege", true, "Could not enable privilege"},
        {"not held, disable", std::string(exampleProfile), L"SeSecurityPrivilege", false, "Could not enable privilege"},
        {"unknown name", std::string(exampleProfile), L"SeNoSuchPrivilege", true, "Error looking up privilege in token"},
        {"no token opens", WithFault(exampleProfile, "OpenProcessToken", 0), L"SeShutdownPrivilege", true,
         "Error occurred opening process token"},
        {"lookup fails", WithFault(exampleProfile, "LookupPrivilegeValueW", 1), L"SeShutdownPrivilege", true,
         "Error looking up privilege in token"},
        {"adjust fails", WithFault(exampleProfile, "AdjustTokenPrivileges", 1), L"SeShutdownPrivilege", true,
         "Could not enable privilege"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        winsim::testing::Machine machine(c.profile);
        EXPECT_EQ(LogicErrorOf([&] { SetPrivilege(c.name, c.enable); }), c.message);
        EXPECT_EQ(winsim::testing::live_resources(), std::vector<std::string>{});
    }
}

TEST(SetPrivilege, FailureLeavesTheTokenUnchanged) {
    winsim::testing::Machine machine(WithFault(exampleProfile, "AdjustTokenPrivileges", 1));
    EXPECT_EQ(LogicErrorOf([] { SetPrivilege(L"SeShutdownPrivilege", true); }), "Could not enable privilege");
    EXPECT_EQ(ProcessPrivilege(L"SeShutdownPrivilege"), 0u);
}

TEST(SetPrivilege, WhileImpersonatingChangesOnlyTheThreadToken) {
    winsim::testing::Machine machine(exampleProfile);
    HANDLE process = NULL;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &process));
    const ScopedHandle processToken(process);
    HANDLE duplicate = NULL;
    ASSERT_TRUE(DuplicateToken(processToken.get(), SecurityImpersonation, &duplicate));
    const ScopedHandle impersonation(duplicate);
    ASSERT_TRUE(SetThreadToken(NULL, impersonation.get()));

    SetPrivilege(L"SeShutdownPrivilege", true);
    EXPECT_EQ(PrivilegeAttributes(impersonation.get(), L"SeShutdownPrivilege"),
              static_cast<DWORD>(SE_PRIVILEGE_ENABLED));
    EXPECT_EQ(PrivilegeAttributes(processToken.get(), L"SeShutdownPrivilege"), 0u);
    EXPECT_TRUE(RevertToSelf());
}

}  // namespace
