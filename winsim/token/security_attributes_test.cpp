// The token classes answered with no model behind them: an empty set of security attributes,
// and whether the token is restricted.
#include "winsim_testing.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

TEST(TokenSecurityAttributes, AreAnEmptySetAndRestrictionIsTheRestrictingSids) {
    winsim::testing::Machine machine{winsim::testing::workstation_profile()};
    HANDLE token = nullptr, restricted = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &token));
    DWORD needed = 0;
    EXPECT_FALSE(GetTokenInformation(token, TokenSecurityAttributes, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(needed, sizeof(CLAIM_SECURITY_ATTRIBUTES_INFORMATION));
    CLAIM_SECURITY_ATTRIBUTES_INFORMATION attributes{};
    attributes.AttributeCount = 7;
    ASSERT_TRUE(GetTokenInformation(token, TokenSecurityAttributes, &attributes, sizeof attributes, &needed));
    EXPECT_EQ(attributes.Version, CLAIM_SECURITY_ATTRIBUTES_INFORMATION_VERSION_V1);
    EXPECT_EQ(attributes.AttributeCount, 0u);
    EXPECT_EQ(attributes.Attribute.pAttributeV1, nullptr);

    PSID everyone = nullptr;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    SID_AND_ATTRIBUTES restricting{everyone, 0};
    ASSERT_TRUE(CreateRestrictedToken(token, 0, 0, nullptr, 0, nullptr, 1, &restricting, &restricted));
    FreeSid(everyone);
    for (const auto& [handle, expected] : {std::pair{token, 0u}, std::pair{restricted, 1u}}) {
        DWORD is_restricted = 9;
        ASSERT_TRUE(GetTokenInformation(handle, TokenIsRestricted, &is_restricted, sizeof is_restricted, &needed));
        EXPECT_EQ(is_restricted, expected);
    }
    CloseHandle(restricted);
    CloseHandle(token);
}

}  // namespace
