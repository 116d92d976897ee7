#include "winsim/kernel/objects.h"
#include "winsim/lsa/privileges.h"
#include "winsim/security/privileges.h"
#include "winsim/token/test_profiles.h"
#include "winsim/token/token.h"
#include "winsim_testing.h"

#include <sddl.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace wk = winsim::security::well_known;
using winsim::security::Sid;
using winsim::token::Token;

class RestrictedTokens : public ::testing::Test {
protected:
    RestrictedTokens() {
        EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(),
                                     TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY, &process_token));
    }
    ~RestrictedTokens() override { CloseHandle(process_token); }

    static std::shared_ptr<Token> token_of(HANDLE handle) { return winsim::kernel::lookup_as<Token>(handle); }

    winsim::testing::Machine machine{winsim::token::test::elevated_admin()};
    HANDLE process_token = nullptr;
};

struct SidEntry {
    std::vector<BYTE> bytes;
    explicit SidEntry(const Sid& sid) : bytes(sid.bytes()) {}
    SID_AND_ATTRIBUTES entry(DWORD attributes = 0) { return {bytes.data(), attributes}; }
};

TEST_F(RestrictedTokens, DisablesSidsRemovesPrivilegesAndAddsRestrictingSids) {
    SidEntry admins(wk::builtin_administrators()), label(wk::mandatory_label(SECURITY_MANDATORY_HIGH_RID)),
        absent(Sid(5, {32, 999})), everyone(wk::everyone()), restricted(wk::restricted());
    SID_AND_ATTRIBUTES disable[] = {admins.entry(0x7), label.entry(), absent.entry()};
    LUID_AND_ATTRIBUTES remove[] = {{winsim::security::privilege_luid(L"SeDebugPrivilege"), 0}};
    SID_AND_ATTRIBUTES restrict[] = {everyone.entry(), restricted.entry(), everyone.entry()};
    HANDLE handle = nullptr;
    ASSERT_TRUE(CreateRestrictedToken(process_token, 0, 3, disable, 1, remove, 3, restrict, &handle));
    const auto source = winsim::token::primary_token(*winsim::kernel::current_process());
    const auto token = token_of(handle);

    EXPECT_EQ(token->groups.size(), source->groups.size());
    for (const auto& group : token->groups) {
        if (group.sid == wk::builtin_administrators()) {
            EXPECT_EQ(group.attributes, static_cast<DWORD>(SE_GROUP_USE_FOR_DENY_ONLY));
        } else if (group.attributes & SE_GROUP_INTEGRITY) {
            EXPECT_EQ(group.sid, wk::mandatory_label(SECURITY_MANDATORY_HIGH_RID))
                << "labels are never disabled";
        }
    }
    EXPECT_EQ(token->hold().privileges().size(), source->hold().privileges().size() - 1);
    ASSERT_EQ(token->restricted_sids.size(), 2u);
    EXPECT_EQ(token->restricted_sids[0].sid, wk::everyone());
    EXPECT_EQ(token->restricted_sids[0].attributes, 7u);
    // Administrators owned what the token created; a deny-only group cannot.
    EXPECT_EQ(token->owner, token->user.sid);
    EXPECT_NE(token->token_id.LowPart, source->token_id.LowPart);
    EXPECT_TRUE(IsTokenRestricted(handle));

    // A restricted token only narrows: what is listed again and was there before stays.
    HANDLE narrower = nullptr;
    SidEntry users(wk::builtin_users());
    SID_AND_ATTRIBUTES again[] = {restricted.entry(), users.entry()};
    ASSERT_TRUE(CreateRestrictedToken(handle, 0, 0, nullptr, 0, nullptr, 2, again, &narrower));
    ASSERT_EQ(token_of(narrower)->restricted_sids.size(), 1u);
    EXPECT_EQ(token_of(narrower)->restricted_sids[0].sid, wk::restricted());
    HANDLE same = nullptr;
    ASSERT_TRUE(CreateRestrictedToken(narrower, 0, 0, nullptr, 0, nullptr, 0, nullptr, &same));
    EXPECT_EQ(token_of(same)->restricted_sids.size(), 1u) << "no list keeps the restriction";
    CloseHandle(same);
    CloseHandle(narrower);
    CloseHandle(handle);
}

TEST_F(RestrictedTokens, DisableMaxPrivilegeKeepsChangeNotifyOnlyAndTheHandleKeepsItsRights) {
    HANDLE handle = nullptr;
    ASSERT_TRUE(CreateRestrictedToken(process_token, DISABLE_MAX_PRIVILEGE, 0, nullptr, 0, nullptr, 0,
                                      nullptr, &handle));
    const auto token = token_of(handle);
    ASSERT_EQ(token->hold().privileges().size(), 1u);
    EXPECT_EQ(*winsim::lsa::privilege_name(token->hold().privileges()[0].luid), L"SeChangeNotifyPrivilege");
    EXPECT_FALSE(IsTokenRestricted(handle));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    ACCESS_MASK access = 0;
    winsim::kernel::lookup_as<Token>(handle, &access);
    EXPECT_EQ(access, static_cast<ACCESS_MASK>(TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY));
    CloseHandle(handle);
}

DWORD sandbox_inert(HANDLE token) {
    DWORD inert = 7, size = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenSandBoxInert, &inert, sizeof inert, &size));
    EXPECT_EQ(size, sizeof inert);
    return inert;
}

TEST_F(RestrictedTokens, SandboxInertIsReportedAndKeptByLaterRestrictions) {
    EXPECT_EQ(sandbox_inert(process_token), 0u);
    const struct {
        const char* what;
        DWORD first, second;
        DWORD inert;
    } cases[] = {
        {"no flags", 0, 0, 0},
        {"inert", SANDBOX_INERT, 0, 1},
        {"inert, then restricted again", SANDBOX_INERT, DISABLE_MAX_PRIVILEGE, 1},
        {"made inert by the second restriction", DISABLE_MAX_PRIVILEGE, SANDBOX_INERT, 1},
        {"with other flags", SANDBOX_INERT | DISABLE_MAX_PRIVILEGE | LUA_TOKEN, 0, 1},
    };
    for (const auto& c : cases) {
        HANDLE first = nullptr, second = nullptr;
        ASSERT_TRUE(CreateRestrictedToken(process_token, c.first, 0, nullptr, 0, nullptr, 0, nullptr, &first))
            << c.what;
        ASSERT_TRUE(CreateRestrictedToken(first, c.second, 0, nullptr, 0, nullptr, 0, nullptr, &second)) << c.what;
        EXPECT_EQ(sandbox_inert(second), c.inert) << c.what;
        CloseHandle(second);
        CloseHandle(first);
    }
}

TEST_F(RestrictedTokens, RefusesBadArgumentsAndChangesNothing) {
    SidEntry everyone(wk::everyone());
    SID_AND_ATTRIBUTES with_attributes[] = {everyone.entry(SE_GROUP_ENABLED)};
    BYTE garbage[16] = {9, 9, 9};
    SID_AND_ATTRIBUTES invalid[] = {{garbage, 0}};
    HANDLE query_only = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &query_only));
    HANDLE out = nullptr;
    const struct {
        const char* what;
        HANDLE token;
        DWORD flags;
        DWORD restrict_count;
        SID_AND_ATTRIBUTES* restrict;
        PHANDLE out;
        DWORD error;
    } cases[] = {
        {"no place for the token", process_token, 0, 0, nullptr, nullptr, ERROR_INVALID_PARAMETER},
        {"unknown flag", process_token, 0x40, 0, nullptr, &out, ERROR_INVALID_PARAMETER},
        {"unknown flag beside write-restricted", process_token, WRITE_RESTRICTED | 0x10, 0, nullptr, &out,
         ERROR_INVALID_PARAMETER},
        {"no TOKEN_DUPLICATE", query_only, 0, 0, nullptr, &out, ERROR_ACCESS_DENIED},
        {"not a token", GetCurrentProcess(), 0, 0, nullptr, &out, ERROR_INVALID_HANDLE},
        {"count without array", process_token, 0, 1, nullptr, &out, ERROR_INVALID_PARAMETER},
        {"restricting SID with attributes", process_token, 0, 1, with_attributes, &out,
         ERROR_INVALID_PARAMETER},
        {"invalid SID", process_token, 0, 1, invalid, &out, ERROR_INVALID_SID},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(CreateRestrictedToken(c.token, c.flags, 0, nullptr, 0, nullptr, c.restrict_count,
                                           c.restrict, c.out))
            << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        EXPECT_EQ(out, nullptr) << c.what;
    }
    CloseHandle(query_only);
    EXPECT_EQ(winsim::testing::live_resources().size(), 1u) << "only the fixture's token";

    EXPECT_FALSE(IsTokenRestricted(GetCurrentThread()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(RestrictedTokens, TheAccessCheckHonoursTheRestrictingSids) {
    SidEntry everyone(wk::everyone());
    SID_AND_ATTRIBUTES restrict[] = {everyone.entry()};
    HANDLE restricted = nullptr;
    ASSERT_TRUE(CreateRestrictedToken(process_token, 0, 0, nullptr, 0, nullptr, 1, restrict, &restricted));
    HANDLE impersonation = nullptr;
    ASSERT_TRUE(DuplicateToken(restricted, SecurityImpersonation, &impersonation));

    PSECURITY_DESCRIPTOR user_only = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"O:BAG:BAD:(A;;0x20007;;;S-1-5-21-111-222-333-1001)", SDDL_REVISION_1, &user_only, nullptr));
    GENERIC_MAPPING mapping{1, 2, 4, 7};
    PRIVILEGE_SET privileges{};
    DWORD length = sizeof privileges, granted = 0;
    BOOL status = TRUE;
    ASSERT_TRUE(AccessCheck(user_only, impersonation, 1, &mapping, &privileges, &length, &granted, &status));
    EXPECT_FALSE(status) << "the user is granted, but Everyone, the only restricting SID, is not";
    LocalFree(user_only);
    CloseHandle(impersonation);
    CloseHandle(restricted);
}

// The restricting SIDs of a write-restricted token decide its writes alone; reading and running
// are the user's and groups' to grant.
TEST_F(RestrictedTokens, WriteRestrictedSidsCountForWritesOnly) {
    SidEntry everyone(wk::everyone()), restricted_code(wk::restricted());
    SID_AND_ATTRIBUTES restrict[] = {everyone.entry(), restricted_code.entry()};
    const struct {
        DWORD flags;
        const wchar_t* sddl;
        DWORD desired;
        BOOL status;
        ACCESS_MASK granted;  // checked when nonzero
    } cases[] = {
        // Granted to the user only: the restricting SIDs grant nothing.
        {0, L"(A;;0x20007;;;S-1-5-21-111-222-333-1001)", 1, FALSE, 0},
        {WRITE_RESTRICTED, L"(A;;0x20007;;;S-1-5-21-111-222-333-1001)", 1, TRUE, 1},
        {WRITE_RESTRICTED, L"(A;;0x20007;;;S-1-5-21-111-222-333-1001)", 4 | READ_CONTROL, TRUE, 4 | READ_CONTROL},
        {WRITE_RESTRICTED, L"(A;;0x20007;;;S-1-5-21-111-222-333-1001)", 2, FALSE, 0},
        {WRITE_RESTRICTED, L"(A;;0x20007;;;S-1-5-21-111-222-333-1001)", MAXIMUM_ALLOWED, TRUE, 1 | 4 | READ_CONTROL},
        {WRITE_RESTRICTED, L"(A;;0x60007;;;S-1-5-21-111-222-333-1001)(A;;RC;;;WD)", WRITE_DAC, FALSE, 0},
        // Everyone may write too: both sets agree.
        {WRITE_RESTRICTED, L"(A;;0x20007;;;S-1-5-21-111-222-333-1001)(A;;0x2;;;WD)", 3, TRUE, 3},
        {0, L"(A;;0x20007;;;S-1-5-21-111-222-333-1001)(A;;0x2;;;WD)", 3, FALSE, 0},
        // The restricting SIDs never grant what the user and groups do not.
        {WRITE_RESTRICTED, L"(A;;0x1;;;S-1-5-21-111-222-333-1001)(A;;0x2;;;RC)", 2, FALSE, 0},
    };
    GENERIC_MAPPING mapping{1, 2, 4, 7};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "flags " << c.flags << ", " << c.sddl << ", desired " << c.desired);
        HANDLE restricted = nullptr, impersonation = nullptr;
        ASSERT_TRUE(CreateRestrictedToken(process_token, c.flags, 0, nullptr, 0, nullptr, 2, restrict, &restricted));
        EXPECT_TRUE(IsTokenRestricted(restricted));
        ASSERT_TRUE(DuplicateToken(restricted, SecurityImpersonation, &impersonation));
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
            (std::wstring(L"O:SYG:SYD:") + c.sddl).c_str(), SDDL_REVISION_1, &sd, nullptr));
        PRIVILEGE_SET privileges{};
        DWORD length = sizeof privileges, granted = 0;
        BOOL status = 2;
        ASSERT_TRUE(AccessCheck(sd, impersonation, c.desired, &mapping, &privileges, &length, &granted, &status));
        EXPECT_EQ(status, c.status);
        if (c.granted) {
            EXPECT_EQ(granted, c.granted);
        }
        LocalFree(sd);
        CloseHandle(impersonation);
        CloseHandle(restricted);
    }
}

// WRITE_RESTRICTED holds while every restriction of the line asks for it; one that does not
// makes the restricting SIDs count for reading too.
TEST_F(RestrictedTokens, ARestrictionWithoutWriteRestrictedRestrictsReadsAgain) {
    SidEntry everyone(wk::everyone());
    SID_AND_ATTRIBUTES restrict[] = {everyone.entry()};
    const struct {
        DWORD first, second;
        BOOL read;
    } cases[] = {
        {WRITE_RESTRICTED, WRITE_RESTRICTED, TRUE},
        {WRITE_RESTRICTED, 0, FALSE},
        {0, WRITE_RESTRICTED, FALSE},
    };
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"O:SYG:SYD:(A;;0x20007;;;S-1-5-21-111-222-333-1001)", SDDL_REVISION_1, &sd, nullptr));
    GENERIC_MAPPING mapping{1, 2, 4, 7};
    for (const auto& c : cases) {
        HANDLE first = nullptr, second = nullptr, impersonation = nullptr;
        ASSERT_TRUE(CreateRestrictedToken(process_token, c.first, 0, nullptr, 0, nullptr, 1, restrict, &first));
        ASSERT_TRUE(CreateRestrictedToken(first, c.second, 0, nullptr, 0, nullptr, 1, restrict, &second));
        ASSERT_TRUE(DuplicateToken(second, SecurityImpersonation, &impersonation));
        PRIVILEGE_SET privileges{};
        DWORD length = sizeof privileges, granted = 0;
        BOOL status = 2;
        ASSERT_TRUE(AccessCheck(sd, impersonation, 1, &mapping, &privileges, &length, &granted, &status));
        EXPECT_EQ(status, c.read) << c.first << " then " << c.second;
        for (HANDLE h : {impersonation, second, first}) CloseHandle(h);
    }
    LocalFree(sd);
}

}  // namespace
