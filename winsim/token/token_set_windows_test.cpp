// SetTokenInformation through the Windows API alone: the defaults a token gives new objects,
// its session, its integrity level, and the refusals that change nothing.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

PSID sid_of(const wchar_t* text) {
    PSID sid = nullptr;
    EXPECT_TRUE(ConvertStringSidToSidW(text, &sid)) << text;
    return sid;
}

std::wstring sid_text(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return L"<bad>";
    std::wstring out = text;
    LocalFree(text);
    return out;
}

// The token's default owner as text.
std::wstring owner_of(HANDLE token) {
    std::vector<BYTE> buffer(256);
    DWORD length = 0;
    if (!GetTokenInformation(token, TokenOwner, buffer.data(), static_cast<DWORD>(buffer.size()), &length))
        return L"<" + std::to_wstring(GetLastError()) + L">";
    return sid_text(reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner);
}

LUID modified_id(HANDLE token) {
    TOKEN_STATISTICS statistics{};
    DWORD length = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenStatistics, &statistics, sizeof statistics, &length));
    return statistics.ModifiedId;
}

// The DACL of a new unnamed event, as SDDL.
std::wstring new_event_dacl() {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!event) return L"<no event>";
    std::vector<BYTE> buffer(1024);
    DWORD needed = 0;
    std::wstring out = L"<unreadable>";
    if (GetKernelObjectSecurity(event, DACL_SECURITY_INFORMATION, buffer.data(),
                                static_cast<DWORD>(buffer.size()), &needed)) {
        LPWSTR text = nullptr;
        if (ConvertSecurityDescriptorToStringSecurityDescriptorW(buffer.data(), SDDL_REVISION_1,
                                                                 DACL_SECURITY_INFORMATION, &text, nullptr)) {
            out = text;
            LocalFree(text);
        }
    }
    CloseHandle(event);
    return out;
}

TEST(SetTokenInformation, ChangesTheDefaultsOfNewObjects) {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_DEFAULT, &token));
    const LUID before = modified_id(token);

    PSID administrators = sid_of(L"BA");
    TOKEN_OWNER owner{administrators};
    ASSERT_TRUE(SetTokenInformation(token, TokenOwner, &owner, sizeof owner)) << GetLastError();
    EXPECT_EQ(owner_of(token), L"S-1-5-32-544");
    const LUID after = modified_id(token);
    EXPECT_FALSE(before.LowPart == after.LowPart && before.HighPart == after.HighPart);

    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;GA;;;WD)", SDDL_REVISION_1, &sd,
                                                                     nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    TOKEN_DEFAULT_DACL default_dacl{dacl};
    ASSERT_TRUE(SetTokenInformation(token, TokenDefaultDacl, &default_dacl, sizeof default_dacl));
    LocalFree(sd);
    EXPECT_EQ(new_event_dacl(), L"D:(A;;0x1f0003;;;WD)");

    TOKEN_PRIMARY_GROUP group{administrators};
    EXPECT_TRUE(SetTokenInformation(token, TokenPrimaryGroup, &group, sizeof group));
    LocalFree(administrators);
    CloseHandle(token);
}

TEST(SetTokenInformation, RefusesAndChangesNothing) {
    HANDLE token = nullptr, query_only = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_DEFAULT, &token));
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &query_only));
    const std::wstring owner_before = owner_of(token);
    PSID everyone = sid_of(L"WD");
    PSID stranger = sid_of(L"S-1-5-21-1-2-3-1001");
    TOKEN_OWNER everyone_owner{everyone};
    TOKEN_OWNER stranger_owner{stranger};
    TOKEN_PRIMARY_GROUP stranger_group{stranger};
    TOKEN_OWNER no_sid{nullptr};
    DWORD session = 3;
    const struct {
        const char* what;
        HANDLE token;
        TOKEN_INFORMATION_CLASS information_class;
        void* information;
        DWORD length;
        DWORD error;
    } cases[] = {
        {"a group not marked to own", token, TokenOwner, &everyone_owner, sizeof everyone_owner,
         ERROR_INVALID_OWNER},
        {"an owner not in the token", token, TokenOwner, &stranger_owner, sizeof stranger_owner,
         ERROR_INVALID_OWNER},
        {"a primary group not in the token", token, TokenPrimaryGroup, &stranger_group, sizeof stranger_group,
         ERROR_INVALID_PRIMARY_GROUP},
        {"no SID", token, TokenOwner, &no_sid, sizeof no_sid, ERROR_INVALID_SID},
        {"a record too short", token, TokenOwner, &everyone_owner, 1, ERROR_BAD_LENGTH},
        {"a class that cannot be set", token, TokenUser, &everyone_owner, sizeof everyone_owner,
         ERROR_INVALID_PARAMETER},
        {"a handle without TOKEN_ADJUST_DEFAULT", query_only, TokenOwner, &stranger_owner,
         sizeof stranger_owner, ERROR_ACCESS_DENIED},
        {"a session without TOKEN_ADJUST_SESSIONID", token, TokenSessionId, &session, sizeof session,
         ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(SetTokenInformation(c.token, c.information_class, c.information, c.length)) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        EXPECT_EQ(owner_of(token), owner_before) << c.what;
    }
    LocalFree(everyone);
    LocalFree(stranger);
    CloseHandle(query_only);
    CloseHandle(token);
}

TEST(SetTokenInformation, MovesATokenToASessionOnlyWithTheTcbPrivilege) {
    HANDLE process = nullptr, copy = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_ADJUST_PRIVILEGES, &process));
    ASSERT_TRUE(DuplicateTokenEx(process, TOKEN_QUERY | TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID,
                                 nullptr, SecurityAnonymous, TokenPrimary, &copy));
    LUID tcb{};
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, L"SeTcbPrivilege", &tcb));
    for (const DWORD attributes : {DWORD{SE_PRIVILEGE_ENABLED}, DWORD{0}}) {
        TOKEN_PRIVILEGES change{1, {{tcb, attributes}}};
        ASSERT_TRUE(AdjustTokenPrivileges(process, FALSE, &change, 0, nullptr, nullptr));
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
        DWORD session = attributes ? 2 : 5;
        const BOOL set = SetTokenInformation(copy, TokenSessionId, &session, sizeof session);
        EXPECT_EQ(set != FALSE, attributes != 0);
        if (!set) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
        }
        DWORD now = 0, length = 0;
        ASSERT_TRUE(GetTokenInformation(copy, TokenSessionId, &now, sizeof now, &length));
        EXPECT_EQ(now, 2u);
    }
    CloseHandle(copy);
    CloseHandle(process);
}

// The token's integrity level as its label's last sub-authority; ~0 when unreadable.
DWORD level_of(HANDLE token) {
    std::vector<BYTE> buffer(128);
    DWORD length = 0;
    if (!GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), static_cast<DWORD>(buffer.size()), &length))
        return ~DWORD{0};
    PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
    return *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1);
}

// The label as TokenGroups lists it: one entry marked SE_GROUP_INTEGRITY, else ~0.
DWORD label_in_groups(HANDLE token) {
    DWORD needed = 0;
    GetTokenInformation(token, TokenGroups, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed + 256);
    if (!GetTokenInformation(token, TokenGroups, buffer.data(), static_cast<DWORD>(buffer.size()), &needed))
        return ~DWORD{0};
    const auto* groups = reinterpret_cast<TOKEN_GROUPS*>(buffer.data());
    DWORD found = ~DWORD{0}, labels = 0;
    for (DWORD i = 0; i < groups->GroupCount; ++i) {
        if (!(groups->Groups[i].Attributes & SE_GROUP_INTEGRITY)) continue;
        ++labels;
        PSID sid = groups->Groups[i].Sid;
        found = *GetSidSubAuthority(sid, 0);
    }
    return labels == 1 ? found : ~DWORD{0};
}

BOOL set_level(HANDLE token, const wchar_t* sid_text, DWORD length = 0) {
    PSID sid = sid_of(sid_text);
    TOKEN_MANDATORY_LABEL label{{sid, SE_GROUP_INTEGRITY}};
    const BOOL ok = SetTokenInformation(token, TokenIntegrityLevel, &label,
                                        length ? length : sizeof label + GetLengthSid(sid));
    const DWORD error = GetLastError();
    LocalFree(sid);
    SetLastError(error);
    return ok;
}

void enable_tcb(bool on) {
    HANDLE process = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &process));
    LUID tcb{};
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, L"SeTcbPrivilege", &tcb));
    TOKEN_PRIVILEGES change{1, {{tcb, on ? DWORD{SE_PRIVILEGE_ENABLED} : DWORD{0}}}};
    ASSERT_TRUE(AdjustTokenPrivileges(process, FALSE, &change, 0, nullptr, nullptr));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(process);
}

// Whether the client may write an object labelled medium with no-write-up, by AccessCheck.
bool may_write_medium_object(HANDLE client) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAG:BAD:(A;;0x7;;;WD)S:(ML;;NW;;;ME)",
                                                              SDDL_REVISION_1, &sd, nullptr))
        return false;
    GENERIC_MAPPING mapping{1, 2, 4, 7};
    PRIVILEGE_SET privileges{};
    DWORD privileges_length = sizeof privileges, granted = 0;
    BOOL status = FALSE;
    const BOOL checked =
        AccessCheck(sd, client, 2, &mapping, &privileges, &privileges_length, &granted, &status);
    LocalFree(sd);
    return checked && status;
}

// A primary and an impersonation copy of the process's token, both settable.
struct Copies {
    HANDLE primary = nullptr;
    HANDLE client = nullptr;
    Copies() {
        HANDLE process = nullptr;
        EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE, &process));
        const ACCESS_MASK access = TOKEN_QUERY | TOKEN_ADJUST_DEFAULT | TOKEN_DUPLICATE;
        EXPECT_TRUE(DuplicateTokenEx(process, access, nullptr, SecurityAnonymous, TokenPrimary, &primary));
        EXPECT_TRUE(DuplicateTokenEx(process, access, nullptr, SecurityImpersonation, TokenImpersonation, &client));
        CloseHandle(process);
    }
    ~Copies() {
        CloseHandle(primary);
        CloseHandle(client);
    }
};

TEST(SetTokenIntegrityLevel, LowersFreelyAndRaisesOnlyWithTheTcbPrivilege) {
    enable_tcb(false);
    Copies copies;
    const DWORD start = level_of(copies.primary);
    ASSERT_GE(start, DWORD{SECURITY_MANDATORY_MEDIUM_RID});

    ASSERT_TRUE(set_level(copies.primary, L"S-1-16-4096")) << GetLastError();
    EXPECT_EQ(level_of(copies.primary), DWORD{SECURITY_MANDATORY_LOW_RID});
    EXPECT_EQ(label_in_groups(copies.primary), DWORD{SECURITY_MANDATORY_LOW_RID});
    EXPECT_TRUE(set_level(copies.primary, L"S-1-16-4096")) << "the same level is not a raise";

    EXPECT_FALSE(set_level(copies.primary, L"S-1-16-8192"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
    EXPECT_EQ(level_of(copies.primary), DWORD{SECURITY_MANDATORY_LOW_RID});

    enable_tcb(true);
    EXPECT_TRUE(set_level(copies.primary, L"S-1-16-16384")) << GetLastError();
    EXPECT_EQ(level_of(copies.primary), DWORD{SECURITY_MANDATORY_SYSTEM_RID});
    enable_tcb(false);
}

TEST(SetTokenIntegrityLevel, IsWhatEveryLaterReaderSees) {
    enable_tcb(false);
    Copies copies;
    HANDLE before = nullptr;
    ASSERT_TRUE(DuplicateTokenEx(copies.client, TOKEN_QUERY, nullptr, SecurityImpersonation, TokenImpersonation,
                                 &before));
    // Read once first, so a prepared view of the old level exists and must not be kept.
    ASSERT_TRUE(may_write_medium_object(copies.client));
    ASSERT_TRUE(set_level(copies.client, L"S-1-16-4096")) << GetLastError();
    EXPECT_FALSE(may_write_medium_object(copies.client)) << "the mandatory policy reads the new level";

    HANDLE after = nullptr, restricted = nullptr;
    ASSERT_TRUE(DuplicateTokenEx(copies.client, TOKEN_QUERY, nullptr, SecurityImpersonation, TokenImpersonation,
                                 &after));
    ASSERT_TRUE(CreateRestrictedToken(copies.client, 0, 0, nullptr, 0, nullptr, 0, nullptr, &restricted));
    EXPECT_EQ(level_of(after), DWORD{SECURITY_MANDATORY_LOW_RID});
    EXPECT_EQ(level_of(restricted), DWORD{SECURITY_MANDATORY_LOW_RID});
    EXPECT_GE(level_of(before), DWORD{SECURITY_MANDATORY_MEDIUM_RID}) << "a copy made before keeps its level";
    EXPECT_TRUE(may_write_medium_object(before));
    CloseHandle(before);
    CloseHandle(after);
    CloseHandle(restricted);
}

// ERROR_INVALID_LABEL, which not every SDK's headers name.
constexpr DWORD kInvalidLabel = 1299;

TEST(SetTokenIntegrityLevel, RefusesWhatIsNoLevelAndChangesNothing) {
    Copies copies;
    HANDLE query_only = nullptr;
    ASSERT_TRUE(DuplicateTokenEx(copies.primary, TOKEN_QUERY, nullptr, SecurityAnonymous, TokenPrimary, &query_only));
    const DWORD start = level_of(copies.primary);
    TOKEN_MANDATORY_LABEL no_sid{{nullptr, SE_GROUP_INTEGRITY}};
    const struct {
        const char* what;
        const wchar_t* sid;  // null: the record `no_sid`
        HANDLE token;
        DWORD length;
        DWORD error;
    } cases[] = {
        {"a group's SID", L"S-1-5-32-544", copies.primary, 0, kInvalidLabel},
        {"a label SID of two sub-authorities", L"S-1-16-4096-1", copies.primary, 0, kInvalidLabel},
        {"another authority's one sub-authority", L"S-1-5-4096", copies.primary, 0, kInvalidLabel},
        {"a record too short", L"S-1-16-4096", copies.primary, 4, ERROR_BAD_LENGTH},
        {"no SID", nullptr, copies.primary, sizeof no_sid, ERROR_INVALID_SID},
        {"a handle without TOKEN_ADJUST_DEFAULT", L"S-1-16-4096", query_only, 0, ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        const BOOL ok = c.sid ? set_level(c.token, c.sid, c.length)
                              : SetTokenInformation(c.token, TokenIntegrityLevel, &no_sid, c.length);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        EXPECT_EQ(level_of(copies.primary), start) << c.what;
    }
    CloseHandle(query_only);
}

}  // namespace
