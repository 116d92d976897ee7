#include "winsim/security/private_security.h"

#include "winsim/kernel/resources.h"
#include "winsim/security/test_api.h"
#include "winsim/security/test_tokens.h"
#include "winsim_testing.h"

#include <sddl.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace winsim::security;
using namespace winsim::security::test;
namespace wk = winsim::security::well_known;

std::wstring sddl_of(PSECURITY_DESCRIPTOR sd) {
    LPWSTR text = nullptr;
    const SECURITY_INFORMATION all = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                     DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, all, &text, nullptr)) {
        return L"<" + std::to_wstring(GetLastError()) + L">";
    }
    std::wstring out = text;
    LocalFree(text);
    return out;
}

Ace ace(BYTE type, BYTE flags, ACCESS_MASK mask, const Sid& sid) {
    return Ace{.type = type, .flags = flags, .mask = mask, .sid = sid};
}

std::size_t live_private() { return winsim::resources::count(winsim::resources::Kind::PrivateDescriptor); }

class PrivateSecurity : public ::testing::Test {
protected:
    winsim::testing::Machine machine{kSystemProfile};
    std::wstring u = kUser.str();
    PSECURITY_DESCRIPTOR created = nullptr;

    BOOL create(PSECURITY_DESCRIPTOR parent, PSECURITY_DESCRIPTOR creator, BOOL directory, HANDLE token) {
        SetLastError(0);
        return CreatePrivateObjectSecurity(parent, creator, &created, directory, token, &kMapping);
    }
    void TearDown() override {
        if (created) DestroyPrivateObjectSecurity(&created);
    }
};

TEST_F(PrivateSecurity, DefaultsComeFromTheToken) {
    HANDLE token = open(user_token());
    ASSERT_TRUE(create(nullptr, nullptr, FALSE, token));
    // The default DACL's GENERIC_ALL is mapped to the object's own rights.
    EXPECT_EQ(sddl_of(created), L"O:" + u + L"G:" + u + L"D:(A;;CCDCLCSW;;;" + u + L")(A;;CCDCLCSW;;;SY)");
    EXPECT_EQ(live_private(), 1u);
    CloseHandle(token);
}

TEST_F(PrivateSecurity, TheCreatorDescriptorWins) {
    HANDLE token = open(user_token());
    Sddl creator(L"O:" + kOwnerGroup.str() + L"G:BAD:(A;;GA;;;WD)(A;OIIO;GR;;;BU)");
    ASSERT_TRUE(create(nullptr, creator.get(), FALSE, token)) << GetLastError();
    EXPECT_EQ(sddl_of(created), L"O:" + kOwnerGroup.str() + L"G:BAD:(A;;CCDCLCSW;;;WD)(A;OIIO;GR;;;BU)");
    CloseHandle(token);
}

TEST_F(PrivateSecurity, CreationRefusals) {
    auto privileged = user_token();
    enable(privileged, L"SeSecurityPrivilege");
    struct {
        const char* what;
        std::wstring creator;
        HANDLE token;
        DWORD error;  // 0: created
    } const cases[] = {
        {"owner that is another user", L"O:" + kOther.str() + L"D:", open(user_token()), ERROR_INVALID_OWNER},
        {"owner a deny-only group", L"O:BAD:", open(user_token()), ERROR_INVALID_OWNER},
        {"owner a group without the owner attribute", L"O:BUD:", open(user_token()), ERROR_INVALID_OWNER},
        {"SACL without SeSecurityPrivilege", L"S:(AU;SA;0x1;;;WD)", open(user_token()),
         ERROR_PRIVILEGE_NOT_HELD},
        {"SACL with SeSecurityPrivilege", L"S:(AU;SA;0x1;;;WD)", open(privileged), 0},
        {"token without TOKEN_QUERY", L"D:", open(user_token(), TOKEN_IMPERSONATE), ERROR_ACCESS_DENIED},
        {"no token to take defaults from", L"D:", nullptr, ERROR_NO_TOKEN},
    };
    for (const auto& c : cases) {
        Sddl creator(c.creator);
        const BOOL ok = create(nullptr, creator.get(), FALSE, c.token);
        EXPECT_EQ(ok, c.error == 0) << c.what;
        if (c.error) {
            EXPECT_EQ(GetLastError(), c.error) << c.what;
        }
        if (created) DestroyPrivateObjectSecurity(&created);
        created = nullptr;
        if (c.token) CloseHandle(c.token);
    }
    EXPECT_EQ(live_private(), 0u);
}

TEST_F(PrivateSecurity, ChildrenInheritFromTheParent) {
    HANDLE token = open(user_token());
    Sddl parent(L"O:SYG:SYD:(A;OICI;GA;;;CO)(A;;0x1;;;WD)(A;CI;0x2;;;BU)S:(AU;OISA;0x1;;;WD)");
    ASSERT_TRUE(create(parent.get(), nullptr, FALSE, token));
    // The inherited SACL needs no privilege: nobody asked to set one.
    EXPECT_EQ(sddl_of(created), L"O:" + u + L"G:" + u + L"D:(A;ID;CCDCLCSW;;;" + u + L")S:(AU;IDSA;CC;;;WD)");
    DestroyPrivateObjectSecurity(&created);

    ASSERT_TRUE(create(parent.get(), nullptr, TRUE, token));
    EXPECT_EQ(sddl_of(created), L"O:" + u + L"G:" + u + L"D:(A;ID;CCDCLCSW;;;" + u +
                                    L")(A;OICIIOID;GA;;;CO)(A;CIID;DC;;;BU)" + L"S:(AU;OIIOIDSA;CC;;;WD)");
    DestroyPrivateObjectSecurity(&created);

    // Without an inheritable ACE for it, the object falls back on the token's default DACL.
    Sddl barren(L"O:SYG:SYD:(A;;0x1;;;WD)");
    ASSERT_TRUE(create(barren.get(), nullptr, FALSE, token));
    EXPECT_EQ(sddl_of(created), L"O:" + u + L"G:" + u + L"D:(A;;CCDCLCSW;;;" + u + L")(A;;CCDCLCSW;;;SY)");
    CloseHandle(token);
}

TEST(InheritedAces, FollowTheContainerAndObjectRules) {
    const Sid owner = kUser, group = kOther;
    const auto co = wk::creator_owner(), cg = wk::creator_group(), wd = wk::everyone();
    constexpr BYTE OI = OBJECT_INHERIT_ACE, CI = CONTAINER_INHERIT_ACE, NP = NO_PROPAGATE_INHERIT_ACE,
                   IO = INHERIT_ONLY_ACE, ID = INHERITED_ACE;
    const GENERIC_MAPPING mapping = {0x1, 0xA, 0x4, 0xF};
    struct {
        const char* what;
        Ace parent;
        bool container;
        std::vector<Ace> expected;
    } const cases[] = {
        {"explicit only: not inherited", ace(0, 0, 0x1, wd), true, {}},
        {"OI to an object", ace(0, OI, 0x1, wd), false, {ace(0, ID, 0x1, wd)}},
        {"CI to an object: not inherited", ace(0, CI, 0x1, wd), false, {}},
        {"CI to a container", ace(0, CI, 0x1, wd), true, {ace(0, CI | ID, 0x1, wd)}},
        {"OI to a container: inherit-only", ace(0, OI, 0x1, wd), true, {ace(0, OI | IO | ID, 0x1, wd)}},
        {"OI NP to a container: nothing", ace(0, OI | NP, 0x1, wd), true, {}},
        {"CI NP to a container: stops here", ace(0, CI | NP, 0x1, wd), true, {ace(0, ID, 0x1, wd)}},
        {"IO on the parent applies to the child", ace(0, OI | IO, 0x1, wd), false, {ace(0, ID, 0x1, wd)}},
        {"CREATOR GROUP to an object", ace(1, OI, 0x2, cg), false, {ace(1, ID, 0x2, group)}},
        {"generic rights mapped for an object", ace(0, OI, GENERIC_READ, wd), false, {ace(0, ID, 0x1, wd)}},
        {"CREATOR OWNER to a container splits",
         ace(0, OI | CI, GENERIC_ALL, co),
         true,
         {ace(0, ID, 0xF, owner), ace(0, OI | CI | IO | ID, GENERIC_ALL, co)}},
        {"audit flags kept",
         ace(SYSTEM_AUDIT_ACE_TYPE, OI | FAILED_ACCESS_ACE_FLAG, 0x1, wd),
         false,
         {ace(SYSTEM_AUDIT_ACE_TYPE, ID | FAILED_ACCESS_ACE_FLAG, 0x1, wd)}},
    };
    for (const auto& c : cases) {
        Acl parent{ACL_REVISION, {c.parent}};
        EXPECT_EQ(inherited_aces(parent, c.container, owner, group, mapping), c.expected) << c.what;
    }
}

TEST_F(PrivateSecurity, SetReplacesOnlyTheNamedParts) {
    HANDLE token = open(user_token());
    ASSERT_TRUE(create(nullptr, nullptr, FALSE, token));
    PSECURITY_DESCRIPTOR before = created;
    Sddl modification(L"O:SYG:SYD:(A;;CCSW;;;" + u + L")(A;;GA;;;SY)");
    ASSERT_TRUE(
        SetPrivateObjectSecurity(DACL_SECURITY_INFORMATION, modification.get(), &created, &kMapping, token));
    EXPECT_EQ(sddl_of(created), L"O:" + u + L"G:" + u + L"D:(A;;CCSW;;;" + u + L")(A;;CCDCLCSW;;;SY)");
    // The old block is gone, the new one is the only one live.
    EXPECT_FALSE(is_private(before));
    EXPECT_EQ(live_private(), 1u);

    // An owner the token may not assign is refused, and the descriptor stays as it was.
    PSECURITY_DESCRIPTOR kept = created;
    SetLastError(0);
    EXPECT_FALSE(
        SetPrivateObjectSecurity(OWNER_SECURITY_INFORMATION, modification.get(), &created, &kMapping, token));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_OWNER));
    EXPECT_EQ(created, kept);
    EXPECT_TRUE(is_private(kept));

    Sddl to_group(L"O:" + kOwnerGroup.str() + L"G:BA");
    ASSERT_TRUE(SetPrivateObjectSecurity(OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
                                         to_group.get(), &created, &kMapping, token));
    EXPECT_EQ(sddl_of(created),
              L"O:" + kOwnerGroup.str() + L"G:BAD:(A;;CCSW;;;" + u + L")(A;;CCDCLCSW;;;SY)");
    CloseHandle(token);
}

TEST_F(PrivateSecurity, SetRefusesDescriptorsItDidNotMake) {
    HANDLE token = open(user_token());
    Sddl modification(L"D:(A;;0x1;;;WD)");
    Sddl foreign(L"O:SYG:SYD:");
    PSECURITY_DESCRIPTOR target = foreign.get();
    SetLastError(0);
    EXPECT_FALSE(
        SetPrivateObjectSecurity(DACL_SECURITY_INFORMATION, modification.get(), &target, &kMapping, token));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(target, foreign.get());  // and the LocalAlloc block is still the caller's to free
    CloseHandle(token);
}

TEST_F(PrivateSecurity, GetCopiesTheAskedPartsWithSizing) {
    HANDLE token = open(user_token());
    ASSERT_TRUE(create(nullptr, nullptr, FALSE, token));
    DWORD needed = 0;
    SetLastError(0);
    EXPECT_FALSE(GetPrivateObjectSecurity(created, DACL_SECURITY_INFORMATION, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_GT(needed, sizeof(SECURITY_DESCRIPTOR_RELATIVE));
    std::vector<BYTE> buffer(needed);
    EXPECT_FALSE(
        GetPrivateObjectSecurity(created, DACL_SECURITY_INFORMATION, buffer.data(), needed - 1, &needed));
    DWORD returned = 0;
    ASSERT_TRUE(
        GetPrivateObjectSecurity(created, DACL_SECURITY_INFORMATION, buffer.data(), needed, &returned));
    EXPECT_EQ(returned, needed);
    EXPECT_EQ(sddl_of(buffer.data()), L"D:(A;;CCDCLCSW;;;" + u + L")(A;;CCDCLCSW;;;SY)");
    CloseHandle(token);
}

TEST_F(PrivateSecurity, DestroyOnlyFreesPrivateDescriptors) {
    HANDLE token = open(user_token());
    ASSERT_TRUE(create(nullptr, nullptr, FALSE, token));
    CloseHandle(token);

    // LocalFree will not free a private descriptor...
    EXPECT_EQ(LocalFree(created), created);
    EXPECT_TRUE(is_private(created));
    // ...nor DestroyPrivateObjectSecurity local memory.
    HLOCAL local = LocalAlloc(LMEM_ZEROINIT, 64);
    PSECURITY_DESCRIPTOR as_descriptor = local;
    SetLastError(0);
    EXPECT_FALSE(DestroyPrivateObjectSecurity(&as_descriptor));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(LocalFree(local), nullptr);

    PSECURITY_DESCRIPTOR copy = created;
    EXPECT_TRUE(DestroyPrivateObjectSecurity(&created));
    EXPECT_EQ(live_private(), 0u);
    SetLastError(0);
    EXPECT_FALSE(DestroyPrivateObjectSecurity(&copy));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    created = nullptr;
}

TEST_F(PrivateSecurity, ALowIntegrityMakerLabelsItsObject) {
    auto low = user_token();
    for (auto& g : low.groups) {
        if (g.attributes & SE_GROUP_INTEGRITY) g.sid = wk::mandatory_label(SECURITY_MANDATORY_LOW_RID);
    }
    HANDLE token = open(low);
    ASSERT_TRUE(create(nullptr, nullptr, FALSE, token));
    EXPECT_EQ(sddl_of(created),
              L"O:" + u + L"G:" + u + L"D:(A;;CCDCLCSW;;;" + u + L")(A;;CCDCLCSW;;;SY)S:(ML;;NW;;;LW)");
    // ...so that it may still write what it made.
    DWORD granted = 0, length = sizeof(PRIVILEGE_SET);
    BOOL status = FALSE;
    PRIVILEGE_SET set{};
    ASSERT_TRUE(AccessCheck(created, token, 0x2, &kMapping, &set, &length, &granted, &status));
    EXPECT_TRUE(status);
    CloseHandle(token);
}

}  // namespace
