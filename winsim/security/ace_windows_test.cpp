// Audit, label and object entries added to an ACL, its free space and removing an entry,
// through the Windows API alone.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct TextSid {
    explicit TextSid(const wchar_t* text) { EXPECT_TRUE(ConvertStringSidToSidW(text, &sid)) << text; }
    ~TextSid() { LocalFree(sid); }
    TextSid(const TextSid&) = delete;
    TextSid& operator=(const TextSid&) = delete;
    PSID sid = nullptr;
};

class AceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InitializeAcl(acl(), sizeof buffer_, ACL_REVISION)); }
    PACL acl() { return reinterpret_cast<PACL>(buffer_); }
    ACE_HEADER header(DWORD index) {
        LPVOID ace = nullptr;
        EXPECT_TRUE(GetAce(acl(), index, &ace));
        ACE_HEADER h{};
        if (ace) std::memcpy(&h, ace, sizeof h);
        return h;
    }
    DWORD mask(DWORD index) {
        LPVOID ace = nullptr;
        EXPECT_TRUE(GetAce(acl(), index, &ace));
        DWORD m = 0;
        if (ace) std::memcpy(&m, static_cast<BYTE*>(ace) + sizeof(ACE_HEADER), sizeof m);
        return m;
    }
    DWORD count() {
        ACL_SIZE_INFORMATION info{};
        EXPECT_TRUE(GetAclInformation(acl(), &info, sizeof info, AclSizeInformation));
        return info.AceCount;
    }

    alignas(DWORD) BYTE buffer_[256];
    TextSid world_{L"S-1-1-0"};
    TextSid admins_{L"S-1-5-32-544"};
    TextSid high_{L"S-1-16-12288"};
};

TEST_F(AceTest, AuditEntriesCarryTheirSuccessAndFailureFlags) {
    ASSERT_TRUE(AddAuditAccessAce(acl(), ACL_REVISION, FILE_GENERIC_READ, world_.sid, TRUE, FALSE));
    ASSERT_TRUE(AddAuditAccessAce(acl(), ACL_REVISION, DELETE, world_.sid, FALSE, TRUE));
    ASSERT_TRUE(AddAuditAccessAceEx(acl(), ACL_REVISION, CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE, WRITE_DAC,
                                    admins_.sid, TRUE, TRUE));
    EXPECT_EQ(header(0).AceType, SYSTEM_AUDIT_ACE_TYPE);
    EXPECT_EQ(header(0).AceFlags, SUCCESSFUL_ACCESS_ACE_FLAG);
    EXPECT_EQ(mask(0), static_cast<DWORD>(FILE_GENERIC_READ));
    EXPECT_EQ(header(1).AceFlags, FAILED_ACCESS_ACE_FLAG);
    EXPECT_EQ(header(2).AceFlags,
              CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE | SUCCESSFUL_ACCESS_ACE_FLAG | FAILED_ACCESS_ACE_FLAG);
    EXPECT_EQ(header(2).AceSize, 8 + 16);
    EXPECT_TRUE(IsValidAcl(acl()));

    EXPECT_FALSE(AddAuditAccessAceEx(acl(), ACL_REVISION, 0x100, DELETE, world_.sid, TRUE, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
    EXPECT_EQ(count(), 3u);
}

TEST_F(AceTest, AMandatoryEntryHoldsItsPolicyAndLabel) {
    ASSERT_TRUE(AddMandatoryAce(acl(), ACL_REVISION, 0, SYSTEM_MANDATORY_LABEL_NO_WRITE_UP |
                                                             SYSTEM_MANDATORY_LABEL_NO_READ_UP, high_.sid));
    EXPECT_EQ(header(0).AceType, SYSTEM_MANDATORY_LABEL_ACE_TYPE);
    EXPECT_EQ(mask(0), static_cast<DWORD>(SYSTEM_MANDATORY_LABEL_NO_WRITE_UP | SYSTEM_MANDATORY_LABEL_NO_READ_UP));
    EXPECT_FALSE(AddMandatoryAce(acl(), ACL_REVISION, 0, 0x8, high_.sid));  // no such policy
    EXPECT_EQ(count(), 1u);
}

TEST_F(AceTest, ObjectEntriesHoldOnlyTheGuidsGiven) {
    GUID object{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
    GUID inherited{0x99999999, 0x8888, 0x7777, {8, 7, 6, 5, 4, 3, 2, 1}};
    ASSERT_TRUE(AddAccessAllowedObjectAce(acl(), ACL_REVISION_DS, 0, 0x10, &object, nullptr, world_.sid));
    ASSERT_TRUE(AddAccessDeniedObjectAce(acl(), ACL_REVISION_DS, OBJECT_INHERIT_ACE, 0x20, &object, &inherited,
                                         admins_.sid));
    ASSERT_TRUE(AddAuditAccessObjectAce(acl(), ACL_REVISION_DS, 0, 0x30, nullptr, nullptr, world_.sid, TRUE,
                                        FALSE));
    const struct {
        BYTE type;
        BYTE flags;
        WORD size;
        DWORD present;
    } cases[] = {
        {ACCESS_ALLOWED_OBJECT_ACE_TYPE, 0, 12 + 16 + 12, ACE_OBJECT_TYPE_PRESENT},
        {ACCESS_DENIED_OBJECT_ACE_TYPE, OBJECT_INHERIT_ACE, 12 + 32 + 16,
         ACE_OBJECT_TYPE_PRESENT | ACE_INHERITED_OBJECT_TYPE_PRESENT},
        {SYSTEM_AUDIT_OBJECT_ACE_TYPE, SUCCESSFUL_ACCESS_ACE_FLAG, 12 + 12, 0},
    };
    for (DWORD i = 0; i < 3; ++i) {
        EXPECT_EQ(header(i).AceType, cases[i].type) << i;
        EXPECT_EQ(header(i).AceFlags, cases[i].flags) << i;
        EXPECT_EQ(header(i).AceSize, cases[i].size) << i;
        LPVOID ace = nullptr;
        ASSERT_TRUE(GetAce(acl(), i, &ace));
        DWORD present = 0;
        std::memcpy(&present, static_cast<BYTE*>(ace) + 8, sizeof present);
        EXPECT_EQ(present, cases[i].present) << i;
    }
    ACL_REVISION_INFORMATION revision{};
    ASSERT_TRUE(GetAclInformation(acl(), &revision, sizeof revision, AclRevisionInformation));
    EXPECT_EQ(revision.AclRevision, static_cast<DWORD>(ACL_REVISION_DS));
}

TEST_F(AceTest, AnObjectEntryNeedsTheDirectoryRevision) {
    GUID object{1, 2, 3, {4}};
    EXPECT_FALSE(AddAccessAllowedObjectAce(acl(), ACL_REVISION, 0, 0x10, &object, nullptr, world_.sid));
    EXPECT_EQ(count(), 0u);
}

TEST_F(AceTest, FindsTheFirstFreeByte) {
    LPVOID free = nullptr;
    ASSERT_TRUE(FindFirstFreeAce(acl(), &free));
    EXPECT_EQ(free, buffer_ + sizeof(ACL));
    ASSERT_TRUE(AddAccessAllowedAce(acl(), ACL_REVISION, GENERIC_READ, admins_.sid));
    ASSERT_TRUE(FindFirstFreeAce(acl(), &free));
    EXPECT_EQ(free, buffer_ + sizeof(ACL) + 8 + 16);
}

TEST_F(AceTest, DeletesOneEntryAndKeepsTheOrderOfTheRest) {
    for (DWORD m : {1u, 2u, 3u}) ASSERT_TRUE(AddAccessAllowedAce(acl(), ACL_REVISION, m, world_.sid));
    ASSERT_TRUE(DeleteAce(acl(), 1));
    EXPECT_EQ(count(), 2u);
    EXPECT_EQ(mask(0), 1u);
    EXPECT_EQ(mask(1), 3u);
    EXPECT_TRUE(IsValidAcl(acl()));
    LPVOID free = nullptr;
    ASSERT_TRUE(FindFirstFreeAce(acl(), &free));
    EXPECT_EQ(free, buffer_ + sizeof(ACL) + 2 * 20);

    EXPECT_FALSE(DeleteAce(acl(), 2));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(count(), 2u);
}

TEST(AceRefusals, AFullAclTakesNoMoreAndStaysAsItWas) {
    alignas(DWORD) BYTE small[sizeof(ACL) + 20];
    auto* acl = reinterpret_cast<PACL>(small);
    ASSERT_TRUE(InitializeAcl(acl, sizeof small, ACL_REVISION));
    TextSid world(L"S-1-1-0");
    ASSERT_TRUE(AddAuditAccessAce(acl, ACL_REVISION, DELETE, world.sid, TRUE, TRUE));
    EXPECT_FALSE(AddAuditAccessAce(acl, ACL_REVISION, DELETE, world.sid, TRUE, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALLOTTED_SPACE_EXCEEDED));
    EXPECT_TRUE(IsValidAcl(acl));
    ACL_SIZE_INFORMATION info{};
    ASSERT_TRUE(GetAclInformation(acl, &info, sizeof info, AclSizeInformation));
    EXPECT_EQ(info.AceCount, 1u);
    EXPECT_EQ(info.AclBytesFree, 0u);
}

}  // namespace
