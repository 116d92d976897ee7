#include "token/privilege.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/program_testing.h"
#include "token/test_support.h"

namespace {

using program_testing::PrivilegeAttributes;
using program_testing::ProcessPrivilegeAttributes;
using program_testing::WithFault;
using token_testing::exampleProfile;
using token_testing::LogicErrorOf;
using token_testing::ProcessTokenImpersonation;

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
        EXPECT_EQ(ProcessPrivilegeAttributes(c.name), c.expected);
        EXPECT_TRUE(winsim::testing::live_resources().empty());
    }
}

TEST(SetPrivilege, EnablingTwiceAndDisablingAfterwards) {
    winsim::testing::Machine machine(exampleProfile);
    SetPrivilege(L"SeShutdownPrivilege", true);
    SetPrivilege(L"SeShutdownPrivilege", true);
    EXPECT_EQ(ProcessPrivilegeAttributes(L"SeShutdownPrivilege"), static_cast<DWORD>(SE_PRIVILEGE_ENABLED));
    SetPrivilege(L"SeShutdownPrivilege", false);
    EXPECT_EQ(ProcessPrivilegeAttributes(L"SeShutdownPrivilege"), 0u);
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
        {"not held, enable", std::string(exampleProfile), L"SeSecurityPrivilege", true,
         "Could not enable privilege"},
        {"not held, disable", std::string(exampleProfile), L"SeSecurityPrivilege", false,
         "Could not enable privilege"},
        {"unknown name", std::string(exampleProfile), L"SeNoSuchPrivilege", true,
         "Error looking up privilege in token"},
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
    EXPECT_EQ(ProcessPrivilegeAttributes(L"SeShutdownPrivilege"), 0u);
}

TEST(SetPrivilege, WhileImpersonatingChangesOnlyTheThreadToken) {
    winsim::testing::Machine machine(exampleProfile);
    ProcessTokenImpersonation thread;
    ASSERT_NO_FATAL_FAILURE(thread.Start());

    SetPrivilege(L"SeShutdownPrivilege", true);
    EXPECT_EQ(PrivilegeAttributes(thread.impersonation(), L"SeShutdownPrivilege"),
              static_cast<DWORD>(SE_PRIVILEGE_ENABLED));
    EXPECT_EQ(PrivilegeAttributes(thread.processToken(), L"SeShutdownPrivilege"), 0u);
    EXPECT_TRUE(RevertToSelf());
}

}  // namespace
