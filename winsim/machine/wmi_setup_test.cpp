// What the machine hands WMI: its users, groups and well-known accounts in a stable order.
#include "winsim/machine/machine.h"
#include "winsim/machine/wmi_setup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "winsim_testing.h"

namespace winsim::machine {
namespace {

std::vector<std::wstring> names_of(const std::vector<wmi::AccountFacts>& accounts) {
    std::vector<std::wstring> names;
    for (const auto& a : accounts) names.push_back(a.name);
    return names;
}

TEST(WmiSetup, ListsUsersByRidWithTheProfileReplacingBuiltIns) {
    testing::Machine machine(R"(
computer = "PC"
[[account]]
name = "admin"
rid = 500
type = "user"
[[account]]
name = "guest"
rid = 1000
type = "user"
[[account]]
name = "Team"
rid = 1001
type = "group"
[logon]
user = "admin"
[services]
wmi = "denied"
)");
    const wmi::Configuration c = wmi_configuration(profile());
    // "guest" takes the place of the built-in Guest by name, "admin" of Administrator by RID.
    EXPECT_EQ(names_of(c.users), (std::vector<std::wstring>{L"admin", L"guest"}));
    EXPECT_FALSE(c.users[0].disabled);
    EXPECT_EQ(c.users[0].sid, L"S-1-5-21-111-222-333-500");
    EXPECT_EQ(c.groups.back().name, L"Team");
    EXPECT_EQ(c.groups.front().name, L"Administrators");
    EXPECT_EQ(c.service, wmi::ServiceState::Denied);
    EXPECT_EQ(c.logged_on_user, L"PC\\admin");
    EXPECT_EQ(c.system_accounts.size(), 18u);
}

TEST(WmiSetup, LocalSystemIsAWellKnownAccountNoUser) {
    testing::Machine machine("[logon]\nuser = \"SYSTEM\"\n");
    const wmi::Configuration c = wmi_configuration(profile());
    EXPECT_EQ(names_of(c.users), (std::vector<std::wstring>{L"Administrator", L"Guest"}));
    EXPECT_TRUE(c.users[0].disabled && c.users[1].disabled);
    EXPECT_EQ(c.logged_on_user, L"NT AUTHORITY\\SYSTEM");
    bool system = false;
    for (const auto& a : c.system_accounts) system = system || a.sid == L"S-1-5-18";
    EXPECT_TRUE(system);
}

}  // namespace
}  // namespace winsim::machine
