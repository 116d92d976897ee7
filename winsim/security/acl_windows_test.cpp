// ACLs in a caller's buffer through the Windows API alone: their size and revision, and
// entries added until the buffer is full.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// S-1-1-0 and S-1-5-32-544, as the binary layout holds them.
const std::vector<BYTE> kEveryone = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
const std::vector<BYTE> kAdmins = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};

PSID sid_of(const std::vector<BYTE>& bytes) { return const_cast<BYTE*>(bytes.data()); }

// An access-allowed entry: its header, mask and SID.
std::vector<BYTE> allowed_entry(ACCESS_MASK mask, const std::vector<BYTE>& sid, BYTE flags = 0) {
    std::vector<BYTE> entry(8 + sid.size());
    const WORD size = static_cast<WORD>(entry.size());
    entry[0] = ACCESS_ALLOWED_ACE_TYPE;
    entry[1] = flags;
    std::memcpy(&entry[2], &size, 2);
    std::memcpy(&entry[4], &mask, 4);
    std::memcpy(&entry[8], sid.data(), sid.size());
    return entry;
}

std::vector<BYTE> entry_at(PACL acl, DWORD index) {
    LPVOID ace = nullptr;
    if (!GetAce(acl, index, &ace)) return {};
    const BYTE* bytes = static_cast<const BYTE*>(ace);
    WORD size = 0;
    std::memcpy(&size, bytes + 2, 2);
    return {bytes, bytes + size};
}

// An ACL in a caller's buffer, with a guard area after it.
struct AclBuffer {
    explicit AclBuffer(DWORD size) : bytes(size + 8, 0xCC) {
        EXPECT_TRUE(InitializeAcl(acl(), size, ACL_REVISION));
    }
    PACL acl() { return reinterpret_cast<PACL>(bytes.data()); }
    std::vector<BYTE> bytes;
};

TEST(AclApi, InitializeAclChecksSizeAndRevision) {
    AclBuffer buffer(64);
    SetLastError(0);
    EXPECT_FALSE(InitializeAcl(buffer.acl(), 7, ACL_REVISION));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    const struct {
        DWORD revision;
        bool ok;
    } revisions[] = {{0, false}, {ACL_REVISION1, false}, {ACL_REVISION2, true}, {ACL_REVISION3, true},
                     {ACL_REVISION_DS, true},  {5, false},             {0xFFFFFFFF, false}};
    for (const auto& r : revisions) {
        AclBuffer target(64);
        target.acl()->AclRevision = 0x55;
        SetLastError(0);
        EXPECT_EQ(InitializeAcl(target.acl(), 64, r.revision), r.ok) << r.revision;
        if (r.ok) {
            EXPECT_EQ(target.acl()->AclRevision, r.revision);
        } else {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << r.revision;
            EXPECT_EQ(target.acl()->AclRevision, 0x55) << "a refused call writes nothing";
        }
    }
    EXPECT_TRUE(IsValidAcl(buffer.acl()));
    ACL_SIZE_INFORMATION size{};
    ASSERT_TRUE(GetAclInformation(buffer.acl(), &size, sizeof size, AclSizeInformation));
    EXPECT_EQ(size.AceCount, 0u);
    EXPECT_EQ(size.AclBytesInUse, 8u);
    EXPECT_EQ(size.AclBytesFree, 56u);
    EXPECT_FALSE(GetAclInformation(buffer.acl(), &size, sizeof size - 1, AclSizeInformation));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(AclApi, AddAccessAceFillsTheBufferThenRefuses) {
    // Room for exactly one 24-byte ACE.
    AclBuffer buffer(8 + 24);
    EXPECT_TRUE(
        AddAccessAllowedAceEx(buffer.acl(), ACL_REVISION, CONTAINER_INHERIT_ACE, GENERIC_ALL, sid_of(kAdmins)));
    SetLastError(0);
    EXPECT_FALSE(AddAccessDeniedAce(buffer.acl(), ACL_REVISION, GENERIC_ALL, sid_of(kAdmins)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALLOTTED_SPACE_EXCEEDED));

    EXPECT_TRUE(IsValidAcl(buffer.acl()));
    EXPECT_EQ(buffer.acl()->AceCount, 1);
    EXPECT_EQ(entry_at(buffer.acl(), 0), allowed_entry(GENERIC_ALL, kAdmins, CONTAINER_INHERIT_ACE));
    // Nothing was written past the ACL.
    EXPECT_EQ(buffer.bytes[8 + 24], 0xCC);
}

TEST(AclApi, AddAceInsertsAtTheIndexAndChecksTheList) {
    AclBuffer buffer(8 + 20 + 24 + 20);
    ASSERT_TRUE(AddAccessAllowedAce(buffer.acl(), ACL_REVISION, GENERIC_READ, sid_of(kEveryone)));
    ASSERT_TRUE(AddAccessAllowedAce(buffer.acl(), ACL_REVISION, GENERIC_WRITE, sid_of(kEveryone)));

    std::vector<BYTE> list = allowed_entry(GENERIC_ALL, kAdmins);
    SetLastError(0);
    EXPECT_FALSE(AddAce(buffer.acl(), ACL_REVISION, 1, list.data(), static_cast<DWORD>(list.size() - 4)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    ASSERT_TRUE(AddAce(buffer.acl(), ACL_REVISION, 1, list.data(), static_cast<DWORD>(list.size())));

    EXPECT_TRUE(IsValidAcl(buffer.acl()));
    ASSERT_EQ(buffer.acl()->AceCount, 3);
    EXPECT_EQ(entry_at(buffer.acl(), 0), allowed_entry(GENERIC_READ, kEveryone));
    EXPECT_EQ(entry_at(buffer.acl(), 1), list);
    EXPECT_EQ(entry_at(buffer.acl(), 2), allowed_entry(GENERIC_WRITE, kEveryone));
    ACL_SIZE_INFORMATION size{};
    ASSERT_TRUE(GetAclInformation(buffer.acl(), &size, sizeof size, AclSizeInformation));
    EXPECT_EQ(size.AclBytesFree, 0u);

    LPVOID ace = nullptr;
    EXPECT_FALSE(GetAce(buffer.acl(), 3, &ace));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // Full now: even an appended ACE does not fit.
    EXPECT_FALSE(AddAce(buffer.acl(), ACL_REVISION, MAXDWORD, list.data(), static_cast<DWORD>(list.size())));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(AclApi, AddAceTakesEveryAclRevisionAndKeepsTheHigher) {
    std::vector<BYTE> list = allowed_entry(GENERIC_ALL, kAdmins);
    const struct {
        BYTE acl_revision;
        DWORD ace_revision;
        bool ok;
        BYTE after;
    } cases[] = {
        {ACL_REVISION2, ACL_REVISION1, true, ACL_REVISION2},
        {ACL_REVISION2, ACL_REVISION2, true, ACL_REVISION2},
        {ACL_REVISION2, ACL_REVISION3, true, ACL_REVISION3},
        {ACL_REVISION2, ACL_REVISION_DS, true, ACL_REVISION_DS},
        {ACL_REVISION_DS, ACL_REVISION1, true, ACL_REVISION_DS},
        {ACL_REVISION_DS, ACL_REVISION2, true, ACL_REVISION_DS},
        {ACL_REVISION2, 0, false, ACL_REVISION2},
        {ACL_REVISION2, 5, false, ACL_REVISION2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ace_revision << " into " << int(c.acl_revision));
        AclBuffer buffer(64);
        ASSERT_TRUE(InitializeAcl(buffer.acl(), 64, c.acl_revision));
        SetLastError(0);
        EXPECT_EQ(AddAce(buffer.acl(), c.ace_revision, 0, list.data(), static_cast<DWORD>(list.size())), c.ok);
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        }
        EXPECT_EQ(buffer.acl()->AclRevision, c.after);
        EXPECT_EQ(buffer.acl()->AceCount, c.ok ? 1 : 0);
        EXPECT_TRUE(IsValidAcl(buffer.acl()));
    }
}

}  // namespace
