#include "token/current_token.h"

#include <gtest/gtest.h>

#include "tests/support/program_testing.h"
#include "token/scoped_handle.h"
#include "token/test_support.h"

namespace {

using program_testing::SameLuid;
using program_testing::WithFault;
using token_testing::exampleProfile;
using token_testing::ProcessTokenImpersonation;

LUID TokenIdOf(HANDLE token) {
    TOKEN_STATISTICS statistics{};
    DWORD length = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenStatistics, &statistics, sizeof(statistics), &length));
    return statistics.TokenId;
}

TEST(OpenCurrentToken, WithoutImpersonationOpensTheProcessToken) {
    winsim::testing::Machine machine(exampleProfile);
    HANDLE process = NULL;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &process));
    const ScopedHandle processToken(process);

    const ScopedHandle current(OpenCurrentToken(GetCurrentThread(), TOKEN_QUERY));
    ASSERT_TRUE(current);
    EXPECT_TRUE(SameLuid(TokenIdOf(current.get()), TokenIdOf(processToken.get())));
}

TEST(OpenCurrentToken, WithImpersonationOpensTheThreadTokenOnly) {
    // The test's own OpenProcessToken is call 1; a second call, if made, fails.
    winsim::testing::Machine machine(WithFault(exampleProfile, "OpenProcessToken", 2));
    ProcessTokenImpersonation thread;
    ASSERT_NO_FATAL_FAILURE(thread.Start());

    const ScopedHandle current(OpenCurrentToken(GetCurrentThread(), TOKEN_QUERY));
    ASSERT_TRUE(current);
    EXPECT_TRUE(SameLuid(TokenIdOf(current.get()), TokenIdOf(thread.impersonation())));
    EXPECT_TRUE(RevertToSelf());
}

TEST(OpenCurrentToken, ReportsFailureWhenNeitherTokenOpens) {
    winsim::testing::Machine machine(WithFault(exampleProfile, "OpenProcessToken", 0));
    EXPECT_EQ(OpenCurrentToken(GetCurrentThread(), TOKEN_QUERY), nullptr);
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

TEST(OpenCurrentToken, AskedAccessIsEnforced) {
    winsim::testing::Machine machine(exampleProfile);
    const ScopedHandle current(OpenCurrentToken(GetCurrentThread(), TOKEN_QUERY));
    ASSERT_TRUE(current);
    // Opened for query only: adjusting must be refused by the system.
    TOKEN_PRIVILEGES change{};
    EXPECT_FALSE(AdjustTokenPrivileges(current.get(), FALSE, &change, sizeof(change), NULL, NULL));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(QueryTokenInformation, FillsABufferOfTheNeededLength) {
    winsim::testing::Machine machine(exampleProfile);
    const ScopedHandle token(OpenCurrentToken(GetCurrentThread(), TOKEN_QUERY));
    ASSERT_TRUE(token);
    const TokenInformation information = QueryTokenInformation(token.get(), TokenUser);
    ASSERT_TRUE(information.filled());
    const auto* user = information.record<TOKEN_USER>();
    ASSERT_NE(user, nullptr);
    // The SID lies inside the same buffer.
    const BYTE* sid = static_cast<const BYTE*>(user->User.Sid);
    EXPECT_GE(sid, information.buffer().storage());
    EXPECT_LE(sid + GetLengthSid(user->User.Sid),
              information.buffer().storage() + information.buffer().count());
}

TEST(QueryTokenInformation, FailedCallsYieldNoRecord) {
    struct Case {
        const char* what;
        int failingCall;  // of GetTokenInformation: 1 sizes, 2 fills
    };
    for (const Case& c : {Case{"sizing", 1}, Case{"filling", 2}}) {
        SCOPED_TRACE(c.what);
        winsim::testing::Machine machine(WithFault(exampleProfile, "GetTokenInformation", c.failingCall));
        const ScopedHandle token(OpenCurrentToken(GetCurrentThread(), TOKEN_QUERY));
        ASSERT_TRUE(token);
        const TokenInformation information = QueryTokenInformation(token.get(), TokenGroupsAndPrivileges);
        EXPECT_FALSE(information.filled());
        EXPECT_EQ(information.record<TOKEN_GROUPS_AND_PRIVILEGES>(), nullptr);
        if (c.failingCall == 1) {
            EXPECT_EQ(information.buffer().count(), 0u);
        }
    }
}

}  // namespace
