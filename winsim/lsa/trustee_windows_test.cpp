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

// ---- object trustees ----------------------------------------------------------------------

constexpr GUID kUserClass = {0xbf967aba, 0x0de6, 0x11d0, {0xa2, 0x85, 0x00, 0xaa, 0x00, 0x30, 0x49, 0xe2}};
constexpr GUID kMemberProperty = {0xbf9679c0, 0x0de6, 0x11d0, {0xa2, 0x85, 0x00, 0xaa, 0x00, 0x30, 0x49, 0xe2}};

bool same(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// An object entry's fields past its header: what an object trustee's GUIDs became.
struct ObjectAce {
    BYTE type = 0;
    DWORD mask = 0, flags = 0;
    GUID object{}, inherited{};
    std::wstring sid;
};

ObjectAce object_ace(PACL acl, DWORD index) {
    LPVOID raw = nullptr;
    EXPECT_TRUE(GetAce(acl, index, &raw));
    const auto* p = static_cast<const BYTE*>(raw);
    ObjectAce out;
    out.type = p[0];
    std::memcpy(&out.mask, p + 4, 4);
    std::memcpy(&out.flags, p + 8, 4);
    const BYTE* at = p + 12;
    if (out.flags & ACE_OBJECT_TYPE_PRESENT) {
        std::memcpy(&out.object, at, sizeof(GUID));
        at += sizeof(GUID);
    }
    if (out.flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) {
        std::memcpy(&out.inherited, at, sizeof(GUID));
        at += sizeof(GUID);
    }
    out.sid = text_of(const_cast<BYTE*>(at));
    return out;
}

TEST_F(TrusteeTest, ObjectTrusteesMakeObjectEntriesWithTheGuidsPresent) {
    const struct {
        const char* what;
        const GUID* object;
        const GUID* inherited;
        DWORD flags;
    } cases[] = {
        {"both GUIDs", &kMemberProperty, &kUserClass, ACE_OBJECT_TYPE_PRESENT | ACE_INHERITED_OBJECT_TYPE_PRESENT},
        {"the object type only", &kMemberProperty, nullptr, ACE_OBJECT_TYPE_PRESENT},
        {"the inherited type only", nullptr, &kUserClass, ACE_INHERITED_OBJECT_TYPE_PRESENT},
        {"no GUID", nullptr, nullptr, 0},
    };
    for (const auto& c : cases) {
        OBJECTS_AND_SID objects;
        EXPLICIT_ACCESS_W entry{};
        entry.grfAccessPermissions = 0x30;  // read and write a property
        entry.grfAccessMode = GRANT_ACCESS;
        entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
        BuildTrusteeWithObjectsAndSidW(&entry.Trustee, &objects, const_cast<GUID*>(c.object),
                                       const_cast<GUID*>(c.inherited), users_.sid);
        EXPECT_EQ(GetTrusteeFormW(&entry.Trustee), TRUSTEE_IS_OBJECTS_AND_SID) << c.what;
        EXPECT_EQ(objects.ObjectsPresent, c.flags) << c.what;
        EXPECT_EQ(objects.pSid, users_.sid) << c.what;

        PACL acl = set({entry});
        ASSERT_NE(acl, nullptr) << c.what;
        EXPECT_EQ(acl->AclRevision, ACL_REVISION_DS) << c.what;
        ASSERT_EQ(acl->AceCount, 1) << c.what;
        const ObjectAce ace = object_ace(acl, 0);
        EXPECT_EQ(ace.type, ACCESS_ALLOWED_OBJECT_ACE_TYPE) << c.what;
        EXPECT_EQ(ace.mask, 0x30u) << c.what;
        EXPECT_EQ(ace.flags, c.flags) << c.what;
        EXPECT_TRUE(!c.object || same(ace.object, *c.object)) << c.what;
        EXPECT_TRUE(!c.inherited || same(ace.inherited, *c.inherited)) << c.what;
        EXPECT_EQ(ace.sid, L"S-1-5-32-545") << c.what;

        // Read back as the same object trustee, and rebuilt into the same entry.
        ULONG count = 0;
        PEXPLICIT_ACCESS_W entries = nullptr;
        ASSERT_EQ(GetExplicitEntriesFromAclW(acl, &count, &entries), static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_EQ(count, 1u) << c.what;
        ASSERT_EQ(entries[0].Trustee.TrusteeForm, TRUSTEE_IS_OBJECTS_AND_SID) << c.what;
        const auto* back = reinterpret_cast<const OBJECTS_AND_SID*>(entries[0].Trustee.ptstrName);
        EXPECT_EQ(back->ObjectsPresent, c.flags) << c.what;
        EXPECT_TRUE(!c.object || same(back->ObjectTypeGuid, *c.object)) << c.what;
        EXPECT_TRUE(!c.inherited || same(back->InheritedObjectTypeGuid, *c.inherited)) << c.what;
        EXPECT_EQ(text_of(back->pSid), L"S-1-5-32-545") << c.what;
        PACL again = set({entries[0]});
        EXPECT_EQ(again->AclSize, acl->AclSize) << c.what;
        EXPECT_EQ(std::memcmp(again, acl, acl->AclSize), 0) << c.what;
        LocalFree(entries);
    }
}

TEST_F(TrusteeTest, ObjectTrusteesDenyAndAuditWithObjectEntries) {
    OBJECTS_AND_SID deny_objects, audit_objects;
    EXPLICIT_ACCESS_W deny{}, audit{};
    deny.grfAccessPermissions = 0x20;
    deny.grfAccessMode = DENY_ACCESS;
    BuildTrusteeWithObjectsAndSidW(&deny.Trustee, &deny_objects, const_cast<GUID*>(&kMemberProperty), nullptr,
                                   guests_.sid);
    audit.grfAccessPermissions = 0x20;
    audit.grfAccessMode = SET_AUDIT_FAILURE;
    BuildTrusteeWithObjectsAndSidW(&audit.Trustee, &audit_objects, const_cast<GUID*>(&kMemberProperty), nullptr,
                                   world_.sid);
    PACL acl = set({deny, by_sid(users_.sid, 0x1, GRANT_ACCESS), audit});
    ASSERT_EQ(acl->AceCount, 3);
    // Audit and deny entries before the allow entry, as for plain trustees.
    EXPECT_EQ(object_ace(acl, 0).type, SYSTEM_AUDIT_OBJECT_ACE_TYPE);
    EXPECT_EQ(object_ace(acl, 1).type, ACCESS_DENIED_OBJECT_ACE_TYPE);
    EXPECT_EQ(object_ace(acl, 1).sid, L"S-1-5-32-546");
    EXPECT_EQ(entries_of(acl)[2], L"0 0 1 S-1-5-32-545");

    ULONG count = 0;
    PEXPLICIT_ACCESS_W entries = nullptr;
    ASSERT_EQ(GetExplicitEntriesFromAclW(acl, &count, &entries), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(entries[0].grfAccessMode, SET_AUDIT_FAILURE);
    EXPECT_EQ(entries[1].grfAccessMode, DENY_ACCESS);
    EXPECT_EQ(entries[1].Trustee.TrusteeForm, TRUSTEE_IS_OBJECTS_AND_SID);
    EXPECT_EQ(entries[2].Trustee.TrusteeForm, TRUSTEE_IS_SID);
    LocalFree(entries);
}

// ---- the ANSI forms -------------------------------------------------------------------------

TEST_F(TrusteeTest, AnsiFormsBuildTrusteesAsTheWideFormsDo) {
    char everyone[] = "Everyone";
    TRUSTEE_A trustee;
    BuildTrusteeWithNameA(&trustee, everyone);
    EXPECT_EQ(GetTrusteeFormA(&trustee), TRUSTEE_IS_NAME);
    EXPECT_EQ(GetTrusteeTypeA(&trustee), TRUSTEE_IS_UNKNOWN);
    EXPECT_EQ(GetTrusteeNameA(&trustee), everyone);
    BuildTrusteeWithSidA(&trustee, world_.sid);
    EXPECT_EQ(GetTrusteeFormA(&trustee), TRUSTEE_IS_SID);
    EXPECT_EQ(static_cast<PSID>(GetTrusteeNameA(&trustee)), world_.sid);

    OBJECTS_AND_SID objects;
    BuildTrusteeWithObjectsAndSidA(&trustee, &objects, nullptr, const_cast<GUID*>(&kUserClass), users_.sid);
    EXPECT_EQ(GetTrusteeFormA(&trustee), TRUSTEE_IS_OBJECTS_AND_SID);
    EXPECT_EQ(reinterpret_cast<POBJECTS_AND_SID>(GetTrusteeNameA(&trustee)), &objects);
    EXPECT_EQ(objects.ObjectsPresent, static_cast<DWORD>(ACE_INHERITED_OBJECT_TYPE_PRESENT));

    OBJECTS_AND_NAME_A named;
    char user_class[] = "user";
    BuildTrusteeWithObjectsAndNameA(&trustee, &named, SE_DS_OBJECT, nullptr, user_class, everyone);
    EXPECT_EQ(GetTrusteeFormA(&trustee), TRUSTEE_IS_OBJECTS_AND_NAME);
    EXPECT_EQ(named.ObjectsPresent, static_cast<DWORD>(ACE_INHERITED_OBJECT_TYPE_PRESENT));
    EXPECT_EQ(named.ObjectType, SE_DS_OBJECT);
    EXPECT_EQ(named.InheritedObjectTypeName, user_class);
    EXPECT_EQ(named.ptstrName, everyone);

    EXPLICIT_ACCESS_A entry;
    BuildExplicitAccessWithNameA(&entry, everyone, GENERIC_READ, GRANT_ACCESS, OBJECT_INHERIT_ACE);
    EXPECT_EQ(entry.grfAccessPermissions, static_cast<DWORD>(GENERIC_READ));
    EXPECT_EQ(entry.grfAccessMode, GRANT_ACCESS);
    EXPECT_EQ(entry.grfInheritance, static_cast<DWORD>(OBJECT_INHERIT_ACE));
    EXPECT_EQ(entry.Trustee.ptstrName, everyone);
}

TEST_F(TrusteeTest, EntriesMadeThroughOneFormReadThroughTheOther) {
    char everyone[] = "Everyone", admins[] = "BUILTIN\\Administrators";
    EXPLICIT_ACCESS_A narrow[3];
    BuildExplicitAccessWithNameA(&narrow[0], everyone, 0x1, GRANT_ACCESS, NO_INHERITANCE);
    BuildExplicitAccessWithNameA(&narrow[1], admins, 0x2, DENY_ACCESS, SUB_CONTAINERS_ONLY_INHERIT);
    OBJECTS_AND_SID objects;
    narrow[2] = EXPLICIT_ACCESS_A{0x30, GRANT_ACCESS, NO_INHERITANCE, {}};
    BuildTrusteeWithObjectsAndSidA(&narrow[2].Trustee, &objects, const_cast<GUID*>(&kMemberProperty), nullptr,
                                   users_.sid);
    PACL acl = nullptr;
    ASSERT_EQ(SetEntriesInAclA(3, narrow, nullptr, &acl), static_cast<DWORD>(ERROR_SUCCESS));
    made_.push_back(acl);

    // The same entries through the wide form give the same bytes.
    wchar_t wide_everyone[] = L"Everyone", wide_admins[] = L"BUILTIN\\Administrators";
    EXPLICIT_ACCESS_W wide[3];
    BuildExplicitAccessWithNameW(&wide[0], wide_everyone, 0x1, GRANT_ACCESS, NO_INHERITANCE);
    BuildExplicitAccessWithNameW(&wide[1], wide_admins, 0x2, DENY_ACCESS, SUB_CONTAINERS_ONLY_INHERIT);
    OBJECTS_AND_SID wide_objects;
    wide[2] = EXPLICIT_ACCESS_W{0x30, GRANT_ACCESS, NO_INHERITANCE, {}};
    BuildTrusteeWithObjectsAndSidW(&wide[2].Trustee, &wide_objects, const_cast<GUID*>(&kMemberProperty), nullptr,
                                   users_.sid);
    PACL wide_acl = set({wide[0], wide[1], wide[2]});
    ASSERT_EQ(acl->AclSize, wide_acl->AclSize);
    EXPECT_EQ(std::memcmp(acl, wide_acl, acl->AclSize), 0);

    // Read back through the ANSI form: one block, SIDs and object records inside it.
    ULONG count = 0;
    PEXPLICIT_ACCESS_A entries = nullptr;
    ASSERT_EQ(GetExplicitEntriesFromAclA(wide_acl, &count, &entries), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(entries[0].grfAccessMode, DENY_ACCESS);
    EXPECT_EQ(entries[0].grfInheritance, static_cast<DWORD>(SUB_CONTAINERS_ONLY_INHERIT));
    EXPECT_EQ(text_of(entries[0].Trustee.ptstrName), L"S-1-5-32-544");
    EXPECT_EQ(text_of(entries[1].Trustee.ptstrName), L"S-1-1-0");
    ASSERT_EQ(entries[2].Trustee.TrusteeForm, TRUSTEE_IS_OBJECTS_AND_SID);
    const auto* back = reinterpret_cast<const OBJECTS_AND_SID*>(entries[2].Trustee.ptstrName);
    EXPECT_EQ(back->ObjectsPresent, static_cast<DWORD>(ACE_OBJECT_TYPE_PRESENT));
    EXPECT_TRUE(same(back->ObjectTypeGuid, kMemberProperty));
    EXPECT_EQ(text_of(back->pSid), L"S-1-5-32-545");
    // And rebuilt through the ANSI form into the same ACL.
    PACL again = nullptr;
    ASSERT_EQ(SetEntriesInAclA(count, entries, nullptr, &again), static_cast<DWORD>(ERROR_SUCCESS));
    made_.push_back(again);
    EXPECT_EQ(std::memcmp(again, wide_acl, wide_acl->AclSize), 0);
    LocalFree(entries);
}

TEST_F(TrusteeTest, AnsiFormsOfEffectiveRightsAndDescriptors) {
    char everyone[] = "Everyone", admins[] = "BUILTIN\\Administrators";
    PACL acl = set({by_sid(world_.sid, 0x2, DENY_ACCESS), by_sid(world_.sid, 0x3, GRANT_ACCESS)});
    TRUSTEE_A trustee;
    BuildTrusteeWithNameA(&trustee, everyone);
    ACCESS_MASK rights = 0;
    ASSERT_EQ(GetEffectiveRightsFromAclA(acl, &trustee, &rights), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(rights, 0x1u);

    TRUSTEE_A owner;
    BuildTrusteeWithNameA(&owner, admins);
    EXPLICIT_ACCESS_A access;
    BuildExplicitAccessWithNameA(&access, everyone, GENERIC_READ, GRANT_ACCESS, NO_INHERITANCE);
    ULONG size = 0;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(BuildSecurityDescriptorA(&owner, nullptr, 1, &access, 0, nullptr, nullptr, &size, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(GetSecurityDescriptorLength(sd), size);
    PSID sid = nullptr;
    BOOL defaulted = TRUE, present = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(sd, &sid, &defaulted));
    EXPECT_EQ(text_of(sid), L"S-1-5-32-544");
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    EXPECT_EQ(entries_of(dacl), std::vector<std::wstring>{L"0 0 2147483648 S-1-1-0"});
    LocalFree(sd);
}

}  // namespace
