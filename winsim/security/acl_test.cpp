#include "winsim/security/acl.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace winsim::security;

const Sid kEveryone = well_known::everyone();
const Sid kAdmins = well_known::builtin_administrators();

Ace allowed(ACCESS_MASK mask, const Sid& sid, BYTE flags = 0) {
    Ace ace;
    ace.type = ACCESS_ALLOWED_ACE_TYPE;
    ace.flags = flags;
    ace.mask = mask;
    ace.sid = sid;
    return ace;
}

TEST(AclModel, ObjectAcesCarryOnlyThePresentGuids) {
    Ace ace;
    ace.type = ACCESS_ALLOWED_OBJECT_ACE_TYPE;
    ace.mask = 0x100;
    ace.sid = kEveryone;
    EXPECT_EQ(ace.size(), 8u + 4 + kEveryone.size());
    ace.object_flags = ACE_INHERITED_OBJECT_TYPE_PRESENT;
    ace.inherited_object_type = GUID{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(ace.size(), 8u + 4 + 16 + kEveryone.size());

    std::vector<BYTE> bytes(ace.size());
    ace.write(bytes.data());
    // The one GUID present follows the flags directly.
    EXPECT_EQ(bytes[12], 0x44);
    auto back = parse_ace(bytes.data(), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, ace);
    // A GUID that is not present is no part of the ACE.
    ace.object_type.Data1 = 99;
    EXPECT_EQ(*back, ace);
}

TEST(AclModel, RoundTripsThroughBytesAndKeepsFreeSpace) {
    Acl acl;
    acl.aces = {allowed(GENERIC_ALL, kAdmins, OBJECT_INHERIT_ACE), allowed(GENERIC_READ, kEveryone)};
    acl.free_bytes = 12;
    const auto bytes = acl.bytes();
    ASSERT_EQ(bytes.size(), 8u + 24 + 20 + 12);
    EXPECT_EQ(bytes[0], ACL_REVISION);
    EXPECT_EQ(bytes[2] | (bytes[3] << 8), static_cast<int>(bytes.size()));
    EXPECT_EQ(bytes[4], 2);
    auto back = parse_acl(bytes.data(), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, acl);
}

TEST(AclModel, RefusesMalformedAcls) {
    Acl acl;
    acl.aces = {allowed(GENERIC_ALL, kAdmins)};
    const auto good = acl.bytes();
    struct Case {
        const char* what;
        void (*damage)(std::vector<BYTE>&);
        std::size_t available;
    };
    const Case cases[] = {
        {"revision 1", [](std::vector<BYTE>& b) { b[0] = 1; }, 0},
        {"revision 5", [](std::vector<BYTE>& b) { b[0] = 5; }, 0},
        {"larger than the buffer", [](std::vector<BYTE>& b) { b[2] += 4; }, 0},
        {"more ACEs than it holds", [](std::vector<BYTE>& b) { b[4] = 2; }, 0},
        {"ACE beyond the ACL", [](std::vector<BYTE>& b) { b[8 + 2] += 4; }, 0},
        {"ACE size not whole DWORDs", [](std::vector<BYTE>& b) { b[8 + 2] -= 1; }, 0},
        {"SID of another revision", [](std::vector<BYTE>& b) { b[16] = 2; }, 0},
        {"object ACE in a revision 2 ACL",
         [](std::vector<BYTE>& b) { b[8] = ACCESS_ALLOWED_OBJECT_ACE_TYPE; }, 0},
        {"compound ACE", [](std::vector<BYTE>& b) { b[8] = ACCESS_ALLOWED_COMPOUND_ACE_TYPE; }, 0},
        {"cut short", [](std::vector<BYTE>&) {}, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = good;
        c.damage(bytes);
        EXPECT_FALSE(parse_acl(bytes.data(), c.available ? c.available : bytes.size()));
    }
}

// An ACL in a caller's buffer, as the exported functions see it.
struct AclBuffer {
    explicit AclBuffer(DWORD size) : bytes(size + 8, 0xCC) {
        EXPECT_TRUE(InitializeAcl(acl(), size, ACL_REVISION));
    }
    PACL acl() { return reinterpret_cast<PACL>(bytes.data()); }
    std::vector<BYTE> bytes;
};

// The exact codes of these refusals are winsim's reading of the documentation, not yet seen
// on Windows, so they stay here rather than in acl_windows_test.cpp.
TEST(AclApi, AddAccessAceReportsBadArguments) {
    AclBuffer buffer(64);
    auto everyone = kEveryone.bytes();
    BYTE bad_sid[8] = {3, 0, 0, 0, 0, 0, 0, 1};
    struct Case {
        const char* what;
        DWORD revision, flags;
        PSID sid;
        DWORD error;
    };
    const Case cases[] = {
        {"unknown revision", 7, 0, everyone.data(), ERROR_REVISION_MISMATCH},
        {"flag outside the inheritance flags", ACL_REVISION, SUCCESSFUL_ACCESS_ACE_FLAG, everyone.data(),
         ERROR_INVALID_FLAGS},
        {"malformed SID", ACL_REVISION, 0, bad_sid, ERROR_INVALID_SID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_FALSE(AddAccessAllowedAceEx(buffer.acl(), c.revision, c.flags, GENERIC_READ, c.sid));
        EXPECT_EQ(GetLastError(), c.error);
    }
    buffer.acl()->AclRevision = 9;
    EXPECT_FALSE(AddAccessAllowedAce(buffer.acl(), ACL_REVISION, GENERIC_READ, everyone.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ACL));
}

TEST(AclApi, ObjectAcesNeedTheDirectoryRevision) {
    AclBuffer buffer(128);
    Ace ace;
    ace.type = ACCESS_ALLOWED_OBJECT_ACE_TYPE;
    ace.mask = 0x100;
    ace.sid = kEveryone;
    std::vector<BYTE> list(ace.size());
    ace.write(list.data());
    SetLastError(0);
    EXPECT_FALSE(AddAce(buffer.acl(), ACL_REVISION, 0, list.data(), static_cast<DWORD>(list.size())));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    ASSERT_TRUE(AddAce(buffer.acl(), ACL_REVISION_DS, 0, list.data(), static_cast<DWORD>(list.size())));
    EXPECT_EQ(buffer.acl()->AclRevision, ACL_REVISION_DS);
    EXPECT_TRUE(IsValidAcl(buffer.acl()));
    // An ACL that already has the directory revision takes them under any revision.
    ASSERT_TRUE(AddAce(buffer.acl(), ACL_REVISION, 0, list.data(), static_cast<DWORD>(list.size())));
    EXPECT_EQ(buffer.acl()->AceCount, 2);
    EXPECT_TRUE(IsValidAcl(buffer.acl()));
}

}  // namespace
