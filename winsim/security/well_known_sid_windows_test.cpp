// Well-known SIDs by type and the domains SIDs belong to, through the Windows API alone.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Past the last type; still a value the enumeration can hold.
const auto kNoSuchType = static_cast<WELL_KNOWN_SID_TYPE>(127);

std::wstring text_of(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return L"(invalid)";
    std::wstring out = text;
    LocalFree(text);
    return out;
}

// A SID from its text, freed with the test.
struct TextSid {
    explicit TextSid(const wchar_t* text) { EXPECT_TRUE(ConvertStringSidToSidW(text, &sid)) << text; }
    ~TextSid() { LocalFree(sid); }
    TextSid(const TextSid&) = delete;
    TextSid& operator=(const TextSid&) = delete;
    PSID sid = nullptr;
};

std::wstring created(WELL_KNOWN_SID_TYPE type, PSID domain = nullptr) {
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buffer;
    if (!CreateWellKnownSid(type, domain, buffer, &size)) return L"error " + std::to_wstring(GetLastError());
    EXPECT_EQ(size, GetLengthSid(buffer));
    return text_of(buffer);
}

TEST(CreateWellKnownSid, MakesEachTypesSid) {
    const struct {
        WELL_KNOWN_SID_TYPE type;
        const wchar_t* text;
    } cases[] = {
        {WinNullSid, L"S-1-0-0"},
        {WinWorldSid, L"S-1-1-0"},
        {WinLocalSid, L"S-1-2-0"},
        {WinConsoleLogonSid, L"S-1-2-1"},
        {WinCreatorOwnerSid, L"S-1-3-0"},
        {WinCreatorOwnerRightsSid, L"S-1-3-4"},
        {WinNtAuthoritySid, L"S-1-5"},
        {WinNetworkSid, L"S-1-5-2"},
        {WinInteractiveSid, L"S-1-5-4"},
        {WinAnonymousSid, L"S-1-5-7"},
        {WinSelfSid, L"S-1-5-10"},
        {WinAuthenticatedUserSid, L"S-1-5-11"},
        {WinRestrictedCodeSid, L"S-1-5-12"},
        {WinThisOrganizationSid, L"S-1-5-15"},
        {WinLocalSystemSid, L"S-1-5-18"},
        {WinLocalServiceSid, L"S-1-5-19"},
        {WinNetworkServiceSid, L"S-1-5-20"},
        {WinWriteRestrictedCodeSid, L"S-1-5-33"},
        {WinNTLMAuthenticationSid, L"S-1-5-64-10"},
        {WinLocalAccountAndAdministratorSid, L"S-1-5-114"},
        {WinBuiltinDomainSid, L"S-1-5-32"},
        {WinBuiltinAdministratorsSid, L"S-1-5-32-544"},
        {WinBuiltinUsersSid, L"S-1-5-32-545"},
        {WinBuiltinBackupOperatorsSid, L"S-1-5-32-551"},
        {WinBuiltinRemoteDesktopUsersSid, L"S-1-5-32-555"},
        {WinBuiltinIUsersSid, L"S-1-5-32-568"},
        {WinUntrustedLabelSid, L"S-1-16-0"},
        {WinMediumLabelSid, L"S-1-16-8192"},
        {WinMediumPlusLabelSid, L"S-1-16-8448"},
        {WinSystemLabelSid, L"S-1-16-16384"},
        {WinBuiltinAnyPackageSid, L"S-1-15-2-1"},
        {WinCapabilityInternetClientSid, L"S-1-15-3-1"},
        {WinCapabilityEnterpriseAuthenticationSid, L"S-1-15-3-8"},
        {WinAuthenticationServiceAssertedSid, L"S-1-18-2"},
    };
    for (const auto& c : cases) EXPECT_EQ(created(c.type), c.text) << c.type;
}

TEST(CreateWellKnownSid, PutsADomainRelativeTypeInTheDomainGiven) {
    TextSid domain(L"S-1-5-21-1-2-3");
    const struct {
        WELL_KNOWN_SID_TYPE type;
        const wchar_t* text;
    } cases[] = {
        {WinAccountAdministratorSid, L"S-1-5-21-1-2-3-500"},
        {WinAccountGuestSid, L"S-1-5-21-1-2-3-501"},
        {WinAccountKrbtgtSid, L"S-1-5-21-1-2-3-502"},
        {WinAccountDomainAdminsSid, L"S-1-5-21-1-2-3-512"},
        {WinAccountDomainUsersSid, L"S-1-5-21-1-2-3-513"},
        {WinAccountEnterpriseAdminsSid, L"S-1-5-21-1-2-3-519"},
    };
    for (const auto& c : cases) EXPECT_EQ(created(c.type, domain.sid), c.text) << c.type;
    // A fixed type ignores the domain.
    EXPECT_EQ(created(WinWorldSid, domain.sid), L"S-1-1-0");
}

TEST(CreateWellKnownSid, Refusals) {
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = 4;
    // Too small a buffer, or none: the size it needs.
    SetLastError(0);
    EXPECT_FALSE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, buffer, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, 16u);
    size = 0;
    EXPECT_FALSE(CreateWellKnownSid(WinWorldSid, nullptr, nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, 12u);
    // A value that names no SID, or no size at all.
    size = sizeof buffer;
    EXPECT_FALSE(CreateWellKnownSid(kNoSuchType, nullptr, buffer, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(CreateWellKnownSid(WinWorldSid, nullptr, buffer, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(IsWellKnownSid, MatchesOnlyItsType) {
    TextSid world(L"S-1-1-0"), admins(L"S-1-5-32-544"), administrator(L"S-1-5-21-7-8-9-500"),
        user(L"S-1-5-21-7-8-9-1001");
    EXPECT_TRUE(IsWellKnownSid(world.sid, WinWorldSid));
    EXPECT_FALSE(IsWellKnownSid(world.sid, WinNullSid));
    EXPECT_TRUE(IsWellKnownSid(admins.sid, WinBuiltinAdministratorsSid));
    EXPECT_FALSE(IsWellKnownSid(admins.sid, WinBuiltinUsersSid));
    EXPECT_TRUE(IsWellKnownSid(administrator.sid, WinAccountAdministratorSid));
    EXPECT_FALSE(IsWellKnownSid(user.sid, WinAccountAdministratorSid));
    EXPECT_FALSE(IsWellKnownSid(world.sid, kNoSuchType));
}

TEST(GetWindowsAccountDomainSid, TakesTheAccountDomainOfASid) {
    TextSid user(L"S-1-5-21-10-20-30-1001");
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buffer;
    ASSERT_TRUE(GetWindowsAccountDomainSid(user.sid, buffer, &size));
    EXPECT_EQ(text_of(buffer), L"S-1-5-21-10-20-30");
    EXPECT_EQ(size, 24u);

    size = 8;
    EXPECT_FALSE(GetWindowsAccountDomainSid(user.sid, buffer, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, 24u);

    // A SID of no account domain.
    for (const wchar_t* text : {L"S-1-5-32-544", L"S-1-1-0", L"S-1-5-18"}) {
        TextSid other(text);
        size = sizeof buffer;
        EXPECT_FALSE(GetWindowsAccountDomainSid(other.sid, buffer, &size)) << text;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NON_ACCOUNT_SID)) << text;
    }
    BYTE broken[12] = {9, 1};
    size = sizeof buffer;
    EXPECT_FALSE(GetWindowsAccountDomainSid(broken, buffer, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID));
}

TEST(EqualDomainSid, ComparesTheDomainsOfTwoSids) {
    const struct {
        const wchar_t* a;
        const wchar_t* b;
        BOOL equal;
    } cases[] = {
        {L"S-1-5-21-1-2-3-500", L"S-1-5-21-1-2-3-1001", TRUE},
        {L"S-1-5-21-1-2-3-500", L"S-1-5-21-1-2-4-500", FALSE},
        {L"S-1-5-32-544", L"S-1-5-32-545", TRUE},
        {L"S-1-5-32-544", L"S-1-5-21-1-2-3-544", FALSE},
    };
    for (const auto& c : cases) {
        TextSid a(c.a), b(c.b);
        BOOL equal = 7;
        ASSERT_TRUE(EqualDomainSid(a.sid, b.sid, &equal)) << c.a << L" " << c.b;
        EXPECT_EQ(equal, c.equal) << c.a << L" " << c.b;
    }
    TextSid world(L"S-1-1-0"), admins(L"S-1-5-32-544");
    BOOL equal = FALSE;
    EXPECT_FALSE(EqualDomainSid(world.sid, admins.sid, &equal));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NON_DOMAIN_SID));
}

TEST(EqualPrefixSid, ComparesAllButTheLastSubAuthority) {
    const struct {
        const wchar_t* a;
        const wchar_t* b;
        BOOL equal;
    } cases[] = {
        {L"S-1-5-21-1-2-3-500", L"S-1-5-21-1-2-3-1001", TRUE},
        {L"S-1-5-21-1-2-3-500", L"S-1-5-21-1-2-9-500", FALSE},
        {L"S-1-5-32-544", L"S-1-5-32-545", TRUE},
        {L"S-1-5-32-544", L"S-1-5-21-544", FALSE},
        {L"S-1-5-32-544", L"S-1-5-32-544-1", FALSE},  // the counts differ
        {L"S-1-1-0", L"S-1-2-0", FALSE},               // the authorities differ
    };
    for (const auto& c : cases) {
        TextSid a(c.a), b(c.b);
        EXPECT_EQ(EqualPrefixSid(a.sid, b.sid), c.equal) << c.a << L" " << c.b;
    }
}

}  // namespace
