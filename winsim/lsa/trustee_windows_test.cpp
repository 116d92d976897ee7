// Trustees, access lists built from explicit entries and read back, and effective rights,
// through the Windows API alone.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct TextSid {
    explicit TextSid(const wchar_t* text) { EXPECT_TRUE(ConvertStringSidToSidW(text, &sid)) << text; }
    ~TextSid() { LocalFree(sid); }
    TextSid(const TextSid&) = delete;
    TextSid& operator=(const TextSid&) = delete;
    PSID sid = nullptr;
};

std::wstring text_of(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return L"(invalid)";
    std::wstring out = text;
    LocalFree(text);
    return out;
}

// An ACL's entries as "type flags mask SID" lines, to compare whole.
std::vector<std::wstring> entries_of(PACL acl) {
    std::vector<std::wstring> out;
    ACL_SIZE_INFORMATION info{};
    if (!GetAclInformation(acl, &info, sizeof info, AclSizeInformation)) return {L"(invalid)"};
    for (DWORD i = 0; i < info.AceCount; ++i) {
        LPVOID ace = nullptr;
        EXPECT_TRUE(GetAce(acl, i, &ace));
        ACE_HEADER header;
        DWORD mask;
        std::memcpy(&header, ace, sizeof header);
        std::memcpy(&mask, static_cast<BYTE*>(ace) + 4, sizeof mask);
        out.push_back(std::to_wstring(header.AceType) + L" " + std::to_wstring(header.AceFlags) + L" " +
                      std::to_wstring(mask) + L" " + text_of(static_cast<BYTE*>(ace) + 8));
    }
    return out;
}

EXPLICIT_ACCESS_W by_sid(PSID sid, DWORD mask, ACCESS_MODE mode, DWORD inheritance = NO_INHERITANCE) {
    EXPLICIT_ACCESS_W entry{};
    entry.grfAccessPermissions = mask;
    entry.grfAccessMode = mode;
    entry.grfInheritance = inheritance;
    BuildTrusteeWithSidW(&entry.Trustee, sid);
    return entry;
}

class TrusteeTest : public ::testing::Test {
protected:
    // Builds an ACL from entries over `old`; the result is freed with the test.
    PACL set(std::vector<EXPLICIT_ACCESS_W> entries, PACL old = nullptr) {
        PACL acl = nullptr;
        const DWORD error = SetEntriesInAclW(static_cast<ULONG>(entries.size()), entries.data(), old, &acl);
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
        if (acl) made_.push_back(acl);
        return acl;
    }
    void TearDown() override {
        for (PACL acl : made_) LocalFree(acl);
    }
    std::vector<PACL> made_;
    TextSid world_{L"S-1-1-0"}, users_{L"S-1-5-32-545"}, guests_{L"S-1-5-32-546"}, admins_{L"S-1-5-32-544"};
};

TEST_F(TrusteeTest, BuildsTrusteesAndExplicitAccess) {
    TRUSTEE_W trustee;
    BuildTrusteeWithSidW(&trustee, world_.sid);
    EXPECT_EQ(GetTrusteeFormW(&trustee), TRUSTEE_IS_SID);
    EXPECT_EQ(GetTrusteeTypeW(&trustee), TRUSTEE_IS_UNKNOWN);
    EXPECT_EQ(static_cast<PSID>(GetTrusteeNameW(&trustee)), world_.sid);
    EXPECT_EQ(trustee.pMultipleTrustee, nullptr);

    wchar_t name[] = L"Everyone";
    BuildTrusteeWithNameW(&trustee, name);
    EXPECT_EQ(GetTrusteeFormW(&trustee), TRUSTEE_IS_NAME);
    EXPECT_EQ(GetTrusteeNameW(&trustee), name);

    EXPLICIT_ACCESS_W entry;
    BuildExplicitAccessWithNameW(&entry, name, GENERIC_READ, SET_ACCESS, SUB_CONTAINERS_AND_OBJECTS_INHERIT);
    EXPECT_EQ(entry.grfAccessPermissions, static_cast<DWORD>(GENERIC_READ));
    EXPECT_EQ(entry.grfAccessMode, SET_ACCESS);
    EXPECT_EQ(entry.grfInheritance, static_cast<DWORD>(SUB_CONTAINERS_AND_OBJECTS_INHERIT));
    EXPECT_EQ(entry.Trustee.TrusteeForm, TRUSTEE_IS_NAME);
    EXPECT_EQ(entry.Trustee.ptstrName, name);
}

TEST_F(TrusteeTest, PutsNewDenyEntriesFirstAndNewAllowEntriesBeforeTheOldOnes) {
    PACL old = set({by_sid(admins_.sid, 0x1, GRANT_ACCESS)});
    PACL acl = set({by_sid(users_.sid, 0x2, GRANT_ACCESS), by_sid(guests_.sid, 0x4, DENY_ACCESS, SUB_OBJECTS_ONLY_INHERIT)},
                   old);
    const std::vector<std::wstring> expected = {
        L"1 1 4 S-1-5-32-546",
        L"0 0 2 S-1-5-32-545",
        L"0 0 1 S-1-5-32-544",
    };
    EXPECT_EQ(entries_of(acl), expected);
}

TEST_F(TrusteeTest, EachModeChangesTheTrusteesEntriesAsDocumented) {
    PACL old = set({by_sid(world_.sid, 0x1, GRANT_ACCESS), by_sid(world_.sid, 0x10, DENY_ACCESS),
                    by_sid(users_.sid, 0x2, GRANT_ACCESS)});
    const struct {
        const char* what;
        EXPLICIT_ACCESS_W change;
        std::vector<std::wstring> expected;
    } cases[] = {
        {"grant widens the trustee's allow entry", by_sid(world_.sid, 0x8, GRANT_ACCESS),
         {L"1 0 16 S-1-1-0", L"0 0 9 S-1-1-0", L"0 0 2 S-1-5-32-545"}},
        {"set replaces its allow and deny entries", by_sid(world_.sid, 0x8, SET_ACCESS),
         {L"0 0 8 S-1-1-0", L"0 0 2 S-1-5-32-545"}},
        {"deny widens its deny entry", by_sid(world_.sid, 0x20, DENY_ACCESS),
         {L"1 0 48 S-1-1-0", L"0 0 1 S-1-1-0", L"0 0 2 S-1-5-32-545"}},
        {"revoke removes its allow entries only", by_sid(world_.sid, 0, REVOKE_ACCESS),
         {L"1 0 16 S-1-1-0", L"0 0 2 S-1-5-32-545"}},
        {"an unused entry changes nothing", by_sid(world_.sid, 0x8, NOT_USED_ACCESS),
         {L"1 0 16 S-1-1-0", L"0 0 1 S-1-1-0", L"0 0 2 S-1-5-32-545"}},
    };
    for (const auto& c : cases) EXPECT_EQ(entries_of(set({c.change}, old)), c.expected) << c.what;
}

TEST_F(TrusteeTest, AuditModesMakeAuditEntries) {
    PACL acl = set({by_sid(world_.sid, DELETE, SET_AUDIT_SUCCESS), by_sid(admins_.sid, WRITE_DAC, SET_AUDIT_FAILURE)});
    const std::vector<std::wstring> expected = {
        L"2 64 65536 S-1-1-0",
        L"2 128 262144 S-1-5-32-544",
    };
    EXPECT_EQ(entries_of(acl), expected);
}

TEST_F(TrusteeTest, NamesAreResolvedAndRefusalsHandOutNothing) {
    wchar_t everyone[] = L"Everyone", admins[] = L"BUILTIN\\Administrators", me[] = L"CURRENT_USER",
            nobody[] = L"no such account here";
    EXPLICIT_ACCESS_W entries[3];
    BuildExplicitAccessWithNameW(&entries[0], everyone, 0x1, GRANT_ACCESS, NO_INHERITANCE);
    BuildExplicitAccessWithNameW(&entries[1], admins, 0x2, GRANT_ACCESS, NO_INHERITANCE);
    BuildExplicitAccessWithNameW(&entries[2], me, 0x4, GRANT_ACCESS, NO_INHERITANCE);
    PACL acl = set({entries[0], entries[1], entries[2]});
    const std::vector<std::wstring> expected = {
        L"0 0 1 S-1-1-0",
        L"0 0 2 S-1-5-32-544",
        L"0 0 4 S-1-5-18",  // the tests run as LocalSystem
    };
    EXPECT_EQ(entries_of(acl), expected);

    BuildExplicitAccessWithNameW(&entries[0], nobody, 0x1, GRANT_ACCESS, NO_INHERITANCE);
    PACL refused = reinterpret_cast<PACL>(1);
    EXPECT_EQ(SetEntriesInAclW(1, entries, nullptr, &refused), static_cast<DWORD>(ERROR_NONE_MAPPED));
    EXPECT_EQ(refused, reinterpret_cast<PACL>(1));

    EXPLICIT_ACCESS_W bad = by_sid(world_.sid, 0x1, GRANT_ACCESS);
    bad.grfInheritance = 0x100;
    EXPECT_EQ(SetEntriesInAclW(1, &bad, nullptr, &refused), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(SetEntriesInAclW(1, nullptr, nullptr, &refused), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(refused, reinterpret_cast<PACL>(1));
}

TEST_F(TrusteeTest, ReadsExplicitEntriesBack) {
    PACL acl = set({by_sid(guests_.sid, 0x4, DENY_ACCESS, SUB_CONTAINERS_ONLY_INHERIT),
                    by_sid(users_.sid, 0x2, GRANT_ACCESS)});
    ULONG count = 0;
    PEXPLICIT_ACCESS_W entries = nullptr;
    ASSERT_EQ(GetExplicitEntriesFromAclW(acl, &count, &entries), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(entries[0].grfAccessMode, DENY_ACCESS);
    EXPECT_EQ(entries[0].grfAccessPermissions, 0x4u);
    EXPECT_EQ(entries[0].grfInheritance, static_cast<DWORD>(SUB_CONTAINERS_ONLY_INHERIT));
    EXPECT_EQ(entries[0].Trustee.TrusteeForm, TRUSTEE_IS_SID);
    EXPECT_EQ(text_of(entries[0].Trustee.ptstrName), L"S-1-5-32-546");
    EXPECT_EQ(entries[1].grfAccessMode, GRANT_ACCESS);
    EXPECT_EQ(text_of(entries[1].Trustee.ptstrName), L"S-1-5-32-545");
    // The entries rebuild the same ACL.
    PACL again = set({entries[0], entries[1]});
    EXPECT_EQ(entries_of(again), entries_of(acl));
    LocalFree(entries);
}

TEST_F(TrusteeTest, EffectiveRightsFollowTheOrderOfTheEntries) {
    PACL acl = set({by_sid(world_.sid, 0x2, DENY_ACCESS), by_sid(world_.sid, 0x3, GRANT_ACCESS),
                    by_sid(admins_.sid, 0x4, GRANT_ACCESS)});
    const struct {
        PSID trustee;
        ACCESS_MASK rights;
    } cases[] = {
        {world_.sid, 0x1},   // write denied first
        {admins_.sid, 0x5},  // Everyone's entries count for every trustee
    };
    for (const auto& c : cases) {
        TRUSTEE_W trustee;
        BuildTrusteeWithSidW(&trustee, c.trustee);
        ACCESS_MASK rights = 0xDEAD;
        ASSERT_EQ(GetEffectiveRightsFromAclW(acl, &trustee, &rights), static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(rights, c.rights) << text_of(c.trustee);
    }
}

TEST_F(TrusteeTest, BuildsASelfRelativeDescriptor) {
    wchar_t admins[] = L"BUILTIN\\Administrators";
    TRUSTEE_W owner, group;
    BuildTrusteeWithNameW(&owner, admins);
    BuildTrusteeWithSidW(&group, users_.sid);
    EXPLICIT_ACCESS_W access = by_sid(world_.sid, GENERIC_READ, GRANT_ACCESS);
    EXPLICIT_ACCESS_W audit = by_sid(world_.sid, DELETE, SET_AUDIT_FAILURE);
    ULONG size = 0;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(BuildSecurityDescriptorW(&owner, &group, 1, &access, 1, &audit, nullptr, &size, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(IsValidSecurityDescriptor(sd));
    EXPECT_EQ(GetSecurityDescriptorLength(sd), size);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
    EXPECT_TRUE(control & SE_SELF_RELATIVE);
    PSID sid = nullptr;
    BOOL defaulted = TRUE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(sd, &sid, &defaulted));
    EXPECT_EQ(text_of(sid), L"S-1-5-32-544");
    ASSERT_TRUE(GetSecurityDescriptorGroup(sd, &sid, &defaulted));
    EXPECT_EQ(text_of(sid), L"S-1-5-32-545");
    BOOL present = FALSE;
    PACL dacl = nullptr, sacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    ASSERT_TRUE(present);
    EXPECT_EQ(entries_of(dacl), std::vector<std::wstring>{L"0 0 2147483648 S-1-1-0"});
    ASSERT_TRUE(GetSecurityDescriptorSacl(sd, &present, &sacl, &defaulted));
    ASSERT_TRUE(present);
    EXPECT_EQ(entries_of(sacl), std::vector<std::wstring>{L"2 128 65536 S-1-1-0"});

    // Built on the first: its parts are kept, the new entry merged into its DACL.
    EXPLICIT_ACCESS_W more = by_sid(guests_.sid, 0x1, DENY_ACCESS);
    ULONG size2 = 0;
    PSECURITY_DESCRIPTOR sd2 = nullptr;
    ASSERT_EQ(BuildSecurityDescriptorW(nullptr, nullptr, 1, &more, 0, nullptr, sd, &size2, &sd2),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_TRUE(GetSecurityDescriptorOwner(sd2, &sid, &defaulted));
    EXPECT_EQ(text_of(sid), L"S-1-5-32-544");
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd2, &present, &dacl, &defaulted));
    const std::vector<std::wstring> expected = {L"1 0 1 S-1-5-32-546", L"0 0 2147483648 S-1-1-0"};
    EXPECT_EQ(entries_of(dacl), expected);
    LocalFree(sd2);
    LocalFree(sd);
}

}  // namespace
