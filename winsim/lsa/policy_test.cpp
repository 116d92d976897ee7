// The LSA policy as a standard user sees it: looking up is open, changing rights is not.
#include "winsim/testing/winsim_testing.h"

#include <ntsecapi.h>
#include <sddl.h>
#include <windows.h>

#include <gtest/gtest.h>

namespace {

// GoogleTest builds a new fixture for each test, so each one starts on its own simulated
// workstation. The zeroed attributes are all that LsaOpenPolicy needs here.
class StandardUserPolicy : public ::testing::Test {
protected:
    winsim::testing::Machine machine_{winsim::testing::workstation_profile(R"(member_of = ["Users"])")};
    LSA_OBJECT_ATTRIBUTES attributes_{};
};

TEST_F(StandardUserPolicy, GetsOnlyTheRightsToLookUp) {
    LSA_HANDLE policy = nullptr;
    EXPECT_EQ(LsaOpenPolicy(nullptr, &attributes_, POLICY_ALL_ACCESS, &policy), STATUS_ACCESS_DENIED);
    EXPECT_EQ(LsaOpenPolicy(nullptr, &attributes_, POLICY_CREATE_ACCOUNT, &policy), STATUS_ACCESS_DENIED);
    // MAXIMUM_ALLOWED asks for whatever the caller may have, so it opens where the named rights
    // above were refused. The rest of the test needs this handle, hence the assertion.
    ASSERT_EQ(LsaOpenPolicy(nullptr, &attributes_, MAXIMUM_ALLOWED, &policy), STATUS_SUCCESS);

    PSID world = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-1-0", &world));
    PLSA_UNICODE_STRING rights = nullptr;
    ULONG count = 0;
    ASSERT_EQ(LsaEnumerateAccountRights(policy, world, &rights, &count), STATUS_SUCCESS);
    EXPECT_GT(count, 0u);
    LsaFreeMemory(rights);

    // Changing what an account holds is an administrator's, whatever the handle's access.
    WCHAR name[] = L"SeDebugPrivilege";
    // Both lengths count bytes: 16 characters for Length, and 17 with the terminator for
    // MaximumLength.
    LSA_UNICODE_STRING debug{static_cast<USHORT>(16 * sizeof(WCHAR)), static_cast<USHORT>(17 * sizeof(WCHAR)), name};
    EXPECT_EQ(LsaAddAccountRights(policy, world, &debug, 1), STATUS_ACCESS_DENIED);
    EXPECT_EQ(LsaRemoveAccountRights(policy, world, TRUE, nullptr, 0), STATUS_ACCESS_DENIED);
    // Everyone must still hold rights after the refused removal of all of them; an account left
    // with none would not be listed with success.
    ASSERT_EQ(LsaEnumerateAccountRights(policy, world, &rights, &count), STATUS_SUCCESS);
    LsaFreeMemory(rights);

    LocalFree(world);
    EXPECT_EQ(LsaClose(policy), STATUS_SUCCESS);
    // This check has to come last, once both lists, the SID and the handle are released.
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

TEST_F(StandardUserPolicy, RefusesAnotherComputer) {
    WCHAR other[] = L"ELSEWHERE";
    LSA_UNICODE_STRING system{static_cast<USHORT>(9 * sizeof(WCHAR)), static_cast<USHORT>(10 * sizeof(WCHAR)), other};
    LSA_HANDLE policy = nullptr;
    EXPECT_EQ(LsaOpenPolicy(&system, &attributes_, POLICY_LOOKUP_NAMES, &policy), STATUS_RPC_NT_SERVER_UNAVAILABLE);
}

}  // namespace
