// A test of the project's own, on a machine of its own from winsim::testing.
#include <sddl.h>
#include <windows.h>
#include <winsim_testing.h>

#include <gtest/gtest.h>

TEST(Consumer, RunsOnAMachineOfItsOwn) {
    winsim::testing::Machine machine(winsim::testing::workstation_profile());
    WCHAR name[64];
    DWORD length = 64;
    ASSERT_TRUE(GetUserNameW(name, &length));
    EXPECT_STREQ(name, L"alice");
    EXPECT_EQ(winsim::testing::program_calls("GetUserNameW"), 1u);
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}
