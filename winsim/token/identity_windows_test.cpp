// Locally unique identifiers, PrivilegeCheck, ImpersonateSelf, ImpersonateAnonymousToken and
// the token pseudo-handles through the Windows API alone.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LocallyUniqueIds, AreNeverHandedOutTwice) {
    LUID first{}, second{};
    ASSERT_TRUE(AllocateLocallyUniqueId(&first));
    ASSERT_TRUE(AllocateLocallyUniqueId(&second));
    EXPECT_FALSE(first.LowPart == second.LowPart && first.HighPart == second.HighPart);
}

TOKEN_TYPE type_of(HANDLE token) {
    TOKEN_TYPE type{};
    DWORD length = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenType, &type, sizeof type, &length)) << GetLastError();
    return type;
}

TEST(TokenPseudoHandles, NameTheProcessTokenTheThreadsAndTheOneItActsAs) {
    EXPECT_EQ(type_of(GetCurrentProcessToken()), TokenPrimary);
    EXPECT_EQ(type_of(GetCurrentThreadEffectiveToken()), TokenPrimary);
    TOKEN_TYPE type{};
    DWORD length = 0;
    EXPECT_FALSE(GetTokenInformation(GetCurrentThreadToken(), TokenType, &type, sizeof type, &length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));

    ASSERT_TRUE(ImpersonateSelf(SecurityIdentification));
    EXPECT_EQ(type_of(GetCurrentThreadToken()), TokenImpersonation);
    EXPECT_EQ(type_of(GetCurrentThreadEffectiveToken()), TokenImpersonation);
    SECURITY_IMPERSONATION_LEVEL level{};
    ASSERT_TRUE(GetTokenInformation(GetCurrentThreadEffectiveToken(), TokenImpersonationLevel, &level,
                                    sizeof level, &length));
    EXPECT_EQ(level, SecurityIdentification);
    // They are for reading: nothing is changed through them.
    EXPECT_FALSE(AdjustTokenPrivileges(GetCurrentThreadToken(), TRUE, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ASSERT_TRUE(RevertToSelf());
    EXPECT_EQ(type_of(GetCurrentThreadEffectiveToken()), TokenPrimary);
}

TEST(PrivilegeCheck, AsksAClientTokenForAllOrAnyOfASetAndMarksThoseUsed) {
    HANDLE primary = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &primary));
    PRIVILEGE_SET one{1, 0, {}};
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, L"SeChangeNotifyPrivilege", &one.Privilege[0].Luid));
    BOOL result = TRUE;
    EXPECT_FALSE(PrivilegeCheck(primary, &one, &result));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_IMPERSONATION_TOKEN));
    CloseHandle(primary);

    ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
    HANDLE client = nullptr;
    ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES, TRUE, &client));
    // SeChangeNotifyPrivilege stays on; SeTcbPrivilege is switched off in the client's copy.
    LUID tcb{};
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, L"SeTcbPrivilege", &tcb));
    TOKEN_PRIVILEGES off{1, {{tcb, 0}}};
    ASSERT_TRUE(AdjustTokenPrivileges(client, FALSE, &off, 0, nullptr, nullptr));

    struct {
        PRIVILEGE_SET set;
        LUID_AND_ATTRIBUTES second;
    } two{};
    two.set.PrivilegeCount = 2;
    two.set.Privilege[0].Luid = one.Privilege[0].Luid;
    two.second.Luid = tcb;
    const struct {
        DWORD control;
        BOOL expected;
    } cases[] = {{PRIVILEGE_SET_ALL_NECESSARY, FALSE}, {0, TRUE}};
    for (const auto& c : cases) {
        two.set.Control = c.control;
        two.set.Privilege[0].Attributes = two.second.Attributes = 0;
        ASSERT_TRUE(PrivilegeCheck(client, &two.set, &result)) << GetLastError();
        EXPECT_EQ(result, c.expected) << c.control;
        EXPECT_EQ(two.set.Privilege[0].Attributes, static_cast<DWORD>(SE_PRIVILEGE_USED_FOR_ACCESS));
        EXPECT_EQ(two.second.Attributes, 0u);
    }
    CloseHandle(client);
    ASSERT_TRUE(RevertToSelf());
}

TEST(PrivilegeDisplayNames, NameEveryPrivilegesUserRight) {
    wchar_t display[128];
    DWORD length = 128, language = 0;
    ASSERT_TRUE(LookupPrivilegeDisplayNameW(nullptr, L"sedebugprivilege", display, &length, &language));
    EXPECT_EQ(std::wstring(display), L"Debug programs");
    EXPECT_EQ(length, 14u);

    length = 3;
    EXPECT_FALSE(LookupPrivilegeDisplayNameW(nullptr, L"SeDebugPrivilege", display, &length, &language));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(length, 15u);
    length = 128;
    EXPECT_FALSE(LookupPrivilegeDisplayNameW(nullptr, L"SeNoSuchPrivilege", display, &length, &language));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_PRIVILEGE));

    // Every privilege from SeCreateTokenPrivilege (2) to SeDelegateSessionUserImpersonatePrivilege (36).
    for (LONG value = 2; value <= 36; ++value) {
        LUID luid{static_cast<DWORD>(value), 0};
        wchar_t name[64];
        DWORD name_length = 64;
        ASSERT_TRUE(LookupPrivilegeNameW(nullptr, &luid, name, &name_length)) << value;
        length = 128;
        EXPECT_TRUE(LookupPrivilegeDisplayNameW(nullptr, name, display, &length, &language)) << value;
        EXPECT_GT(length, 0u) << value;
    }
}

// The SID of a token's user, as text.
std::wstring user_of(HANDLE token) {
    BYTE buffer[256];
    DWORD length = 0;
    if (!GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length)) return L"<none>";
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) return L"<bad>";
    std::wstring out = text;
    LocalFree(text);
    return out;
}

// Whether the client may read an object with this descriptor, by AccessCheck.
bool may_read(HANDLE client, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr));
    GENERIC_MAPPING mapping{1, 2, 4, 7};
    PRIVILEGE_SET privileges{};
    DWORD length = sizeof privileges, granted = 0;
    BOOL status = FALSE;
    const BOOL checked = AccessCheck(sd, client, 1, &mapping, &privileges, &length, &granted, &status);
    LocalFree(sd);
    EXPECT_TRUE(checked) << GetLastError();
    return checked && status;
}

TEST(ImpersonateAnonymousToken, ActsAsTheAnonymousLogonUntilRevertToSelf) {
    ASSERT_TRUE(ImpersonateAnonymousToken(GetCurrentThread())) << GetLastError();
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) << GetLastError();
    EXPECT_EQ(user_of(token), L"S-1-5-7");
    SECURITY_IMPERSONATION_LEVEL level{};
    DWORD level_length = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenImpersonationLevel, &level, sizeof level, &level_length));
    EXPECT_EQ(level, SecurityImpersonation);
    EXPECT_EQ(type_of(token), TokenImpersonation);

    // Not a member of Everyone, by Windows' default policy; no privilege; the lowest level.
    PSID everyone = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(L"WD", &everyone));
    BOOL member = TRUE;
    ASSERT_TRUE(CheckTokenMembership(nullptr, everyone, &member));
    EXPECT_FALSE(member);
    LocalFree(everyone);
    BYTE buffer[512];
    DWORD length = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenPrivileges, buffer, sizeof buffer, &length));
    EXPECT_EQ(reinterpret_cast<TOKEN_PRIVILEGES*>(buffer)->PrivilegeCount, 0u);
    ASSERT_TRUE(GetTokenInformation(token, TokenIntegrityLevel, buffer, sizeof buffer, &length));
    PSID label = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer)->Label.Sid;
    EXPECT_EQ(*GetSidSubAuthority(label, 0), DWORD{SECURITY_MANDATORY_UNTRUSTED_RID});
    EXPECT_FALSE(may_read(token, L"O:BAG:BAD:(A;;0x7;;;WD)")) << "Everyone's grant does not reach it";
    EXPECT_TRUE(may_read(token, L"O:BAG:BAD:(A;;0x7;;;AN)"));
    CloseHandle(token);

    ASSERT_TRUE(RevertToSelf());
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
}

TEST(ImpersonateAnonymousToken, NeedsAThreadHandleWithThreadImpersonate) {
    HANDLE query_only = OpenThread(THREAD_QUERY_INFORMATION, FALSE, GetCurrentThreadId());
    ASSERT_NE(query_only, nullptr) << GetLastError();
    EXPECT_FALSE(ImpersonateAnonymousToken(query_only));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(query_only);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_FALSE(ImpersonateAnonymousToken(event)) << "not a thread";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(event);
    HANDLE token = nullptr;
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) << "nothing was set";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
}

}  // namespace
