#include "wmi/wmi_user_name.h"

#include <gtest/gtest.h>

#include "token/test_support.h"
#include "wmi/test_support.h"

namespace {

using program_testing::Session;
using program_testing::WithFault;
using token_testing::LogicErrorOf;
using wmi_testing::ComInitialized;
using wmi_testing::NoResources;
using wmi_testing::twoUsersProfile;

TEST(PrintWmiUserName, WritesTheNameAloneAndLeavesNothing) {
    Session session(twoUsersProfile);
    PrintWmiUserName();
    EXPECT_EQ(session.console.text(), L"alice");
    EXPECT_EQ(winsim::testing::program_calls("CoInitialize"), 1u);
    EXPECT_EQ(winsim::testing::program_calls("CoUninitialize"), 1u);
    EXPECT_EQ(winsim::testing::live_resources(), NoResources());
}

TEST(PrintWmiUserName, WritesNothingForAUserWmiDoesNotList) {
    Session session(winsim::testing::two_users_profile("SYSTEM"));
    PrintWmiUserName();
    EXPECT_EQ(session.console.text(), L"");
    EXPECT_EQ(winsim::testing::live_resources(), NoResources());
}

TEST(PrintWmiUserName, NamesTheUserTheThreadImpersonates) {
    // LocalSystem may read any token; alone it has no user account for WMI to name.
    Session session(winsim::testing::two_users_profile("SYSTEM"));
    HANDLE bob = winsim::testing::logon_token_of("bob");
    HANDLE impersonation = NULL;
    ASSERT_TRUE(DuplicateToken(bob, SecurityImpersonation, &impersonation));
    ASSERT_TRUE(SetThreadToken(NULL, impersonation));
    PrintWmiUserName();
    EXPECT_EQ(session.console.text(), L"bob");
    RevertToSelf();
    CloseHandle(impersonation);
    CloseHandle(bob);
    EXPECT_EQ(winsim::testing::live_resources(), NoResources());
}

TEST(PrintWmiUserName, TokenFailuresWriteNothingAndLeaveComAlone) {
    struct Case {
        const char* function;
        int call;
        const char* message;
    };
    const Case cases[] = {
        {"OpenProcessToken", 1, "Could not open access token"},
        {"GetTokenInformation", 2, "Could not retrieve user from token"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        Session session(WithFault(twoUsersProfile, c.function, c.call));
        EXPECT_EQ(LogicErrorOf([] { PrintWmiUserName(); }), c.message);
        EXPECT_EQ(session.console.text(), L"");
        EXPECT_EQ(winsim::testing::program_calls("CoInitialize"), 0u);
        EXPECT_EQ(winsim::testing::live_resources(), NoResources());
    }
}

TEST(PrintWmiUserName, AFailedSizingQueryGivesANullSid) {
    // Any error but ERROR_INSUFFICIENT_BUFFER leaves the zero-filled record.
    Session session(WithFault(twoUsersProfile, "GetTokenInformation", 1, ERROR_ACCESS_DENIED));
    EXPECT_EQ(LogicErrorOf([] { PrintWmiUserName(); }), "The Sid is bad.");
    EXPECT_EQ(session.console.text(), L"");
    EXPECT_EQ(winsim::testing::program_calls("GetTokenInformation"), 1u);
    // The apartment the report entered is gone with the failure, as after a WMI failure.
    EXPECT_FALSE(ComInitialized());
    EXPECT_EQ(winsim::testing::program_calls("CoUninitialize"), 1u);
    EXPECT_EQ(winsim::testing::live_resources(), NoResources());
}

TEST(PrintWmiUserName, AWmiFailureLeavesComUninitialisedOnce) {
    Session session(std::string(twoUsersProfile) + "[services]\nwmi = \"stopped\"\n");
    EXPECT_EQ(LogicErrorOf([] { PrintWmiUserName(); }), "Wmi Error occurred");
    EXPECT_EQ(session.console.text(), L"");
    EXPECT_EQ(winsim::testing::program_calls("CoUninitialize"), 1u);
    EXPECT_EQ(winsim::testing::live_resources(), NoResources());
}

}  // namespace
