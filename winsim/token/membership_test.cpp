#include "winsim/token/impersonation.h"
#include "winsim/token/test_profiles.h"
#include "winsim/token/token.h"

#include <winsim_testing.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace winsim::token {
namespace {

using security::Sid;

const Sid kAdministrators(5, {32, 544});
const Sid kUsers(5, {32, 545});
const Sid kAlice(5, {21, 111, 222, 333, 1001});
const Sid kBob(5, {21, 111, 222, 333, 1002});

bool member(HANDLE token, const Sid& sid) {
    const auto bytes = sid.bytes();
    BOOL is_member = 2;
    EXPECT_TRUE(CheckTokenMembership(token, (PSID)bytes.data(), &is_member)) << GetLastError();
    EXPECT_TRUE(is_member == TRUE || is_member == FALSE);
    return is_member == TRUE;
}

TEST(CheckTokenMembership, WhoCountsForEachLogon) {
    const struct {
        const char* name;
        std::string profile;
        Sid sid;
        bool expected;
    } cases[] = {
        {"filtered: Administrators is deny-only", test::filtered_admin(), kAdministrators, false},
        {"filtered: Users", test::filtered_admin(), kUsers, true},
        {"filtered: the user", test::filtered_admin(), kAlice, true},
        {"filtered: Everyone", test::filtered_admin(), Sid(1, {0}), true},
        {"filtered: the logon SID", test::filtered_admin(), security::well_known::logon_session(0, 776),
         true},
        {"filtered: its label is not a group", test::filtered_admin(), Sid(16, {0x2000}), false},
        {"filtered: someone else", test::filtered_admin(), kBob, false},
        {"filtered: a local account", test::filtered_admin(), Sid(5, {113}), true},
        {"filtered: local administrator is deny-only", test::filtered_admin(), Sid(5, {114}), false},
        {"elevated: Administrators", test::elevated_admin(), kAdministrators, true},
        {"elevated: a local account", test::elevated_admin(), Sid(5, {113}), true},
        {"elevated: local administrator", test::elevated_admin(), Sid(5, {114}), true},
        {"standard: a local account", test::standard_user(), Sid(5, {113}), true},
        {"standard: not a local administrator", test::standard_user(), Sid(5, {114}), false},
        {"LocalSystem: not a local account", test::local_system(), Sid(5, {113}), false},
        {"standard: Administrators", test::standard_user(), kAdministrators, false},
        {"LocalSystem: Administrators", test::local_system(), kAdministrators, true},
        {"LocalSystem: itself", test::local_system(), Sid(5, {18}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Machine machine(c.profile);
        EXPECT_EQ(member(nullptr, c.sid), c.expected);
    }
}

TEST(CheckTokenMembership, RestrictedTokenNeedsBothSets) {
    testing::Machine machine(test::profile("alice", "\"Users\"", false,
                                           "groups = [{ sid = \"S-1-1-0\", attributes = 7 },"
                                           " { sid = \"S-1-5-32-545\", attributes = 7 },"
                                           " { sid = \"S-1-5-11\", attributes = 4 },"
                                           " { sid = \"S-1-5-4\", attributes = 0 }]\n"
                                           "restricted_sids = [{ sid = \"S-1-1-0\", attributes = 7 },"
                                           " { sid = \"S-1-5-4\", attributes = 7 }]\n"));
    EXPECT_TRUE(member(nullptr, Sid(1, {0})));    // in both
    EXPECT_FALSE(member(nullptr, kUsers));        // not restricting
    EXPECT_FALSE(member(nullptr, Sid(5, {4})));   // restricting, but disabled as a group
    EXPECT_FALSE(member(nullptr, Sid(5, {11})));  // enabled, not restricting
}

class CheckTokenMembershipHandles : public ::testing::Test {
protected:
    testing::Machine machine_{test::filtered_admin()};
};

TEST_F(CheckTokenMembershipHandles, NullTokenFollowsImpersonation) {
    EXPECT_FALSE(member(nullptr, kBob));
    auto bob = std::make_shared<Token>(*primary_token(*kernel::current_process()));
    bob->type = TokenImpersonation;
    bob->impersonation_level = SecurityIdentification;
    bob->user.sid = kBob;
    impersonate(*kernel::current_thread(), bob);
    EXPECT_TRUE(member(nullptr, kBob));
    EXPECT_FALSE(member(nullptr, kAlice));
    revert(*kernel::current_thread());
}

TEST_F(CheckTokenMembershipHandles, HandleMustBeAnImpersonationTokenWithQuery) {
    HANDLE primary = nullptr, duplicate_only = nullptr, query = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &primary));
    ASSERT_TRUE(DuplicateTokenEx(primary, TOKEN_DUPLICATE, nullptr, SecurityIdentification,
                                 TokenImpersonation, &duplicate_only));
    ASSERT_TRUE(DuplicateToken(primary, SecurityIdentification, &query));
    const auto users = kUsers.bytes();
    BOOL is_member = FALSE;
    EXPECT_FALSE(CheckTokenMembership(primary, (PSID)users.data(), &is_member));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_IMPERSONATION_TOKEN);
    EXPECT_FALSE(CheckTokenMembership(duplicate_only, (PSID)users.data(), &is_member));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_FALSE(CheckTokenMembership(GetCurrentThread(), (PSID)users.data(), &is_member));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    BYTE bad_sid[8] = {9};
    EXPECT_FALSE(CheckTokenMembership(query, bad_sid, &is_member));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_SID);
    // Every failure clears the answer a caller may have left in place.
    const struct {
        const char* what;
        HANDLE token;
        PSID sid;
    } failures[] = {
        {"a primary token", primary, (PSID)users.data()},
        {"no TOKEN_QUERY", duplicate_only, (PSID)users.data()},
        {"not a token", GetCurrentThread(), (PSID)users.data()},
        {"an invalid SID", query, bad_sid},
        {"no SID", query, nullptr},
    };
    for (const auto& f : failures) {
        is_member = TRUE;
        EXPECT_FALSE(CheckTokenMembership(f.token, f.sid, &is_member)) << f.what;
        EXPECT_EQ(is_member, FALSE) << f.what;
    }
    EXPECT_TRUE(member(query, kUsers));
    EXPECT_FALSE(member(query, kAdministrators));
    for (HANDLE h : {primary, duplicate_only, query}) CloseHandle(h);
}

TEST_F(CheckTokenMembershipHandles, AnonymousLevelCannotBeAsked) {
    HANDLE primary = nullptr, anonymous = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE, &primary));
    ASSERT_TRUE(DuplicateToken(primary, SecurityAnonymous, &anonymous));
    const auto users = kUsers.bytes();
    BOOL is_member = FALSE;
    EXPECT_FALSE(CheckTokenMembership(anonymous, (PSID)users.data(), &is_member));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_IMPERSONATION_LEVEL);
    CloseHandle(anonymous);
    CloseHandle(primary);
}

}  // namespace
}  // namespace winsim::token
