// What the machine hands WMI beyond the accounts: the service's state and the logon's user.
#include "winsim/machine/machine.h"
#include "winsim/machine/wmi_setup.h"
#include "winsim/wmi/configuration.h"

#include <gtest/gtest.h>

#include "winsim_testing.h"

namespace winsim::machine {
namespace {

TEST(WmiSetup, HandsOverTheServiceStateAndTheLogonUser) {
    testing::Machine machine(R"(
computer = "PC"
[[account]]
name = "admin"
rid = 1000
type = "user"
[logon]
user = "ADMIN"
[services]
wmi = "denied"
)");
    const wmi::Configuration c = wmi::configuration();
    EXPECT_EQ(c.service, wmi::ServiceState::Denied);
    EXPECT_EQ(c.logged_on_user, security::Sid(5, {21, 111, 222, 333, 1000}));
}

TEST(WmiSetup, LocalSystemLogsOnAsItsWellKnownSid) {
    testing::Machine machine("[logon]\nuser = \"SYSTEM\"\n");
    EXPECT_EQ(wmi::configuration().service, wmi::ServiceState::Running);
    EXPECT_EQ(wmi::configuration().logged_on_user, security::Sid(5, {18}));
}

}  // namespace
}  // namespace winsim::machine
