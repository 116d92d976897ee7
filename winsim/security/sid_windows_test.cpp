// SIDs through the Windows API alone: their text forms, copies, and allocated SIDs.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

namespace {

// S-1-5-32-544 and S-1-5-32-545, as the binary layout holds them.
constexpr BYTE kAdmins[16] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
constexpr BYTE kUsers[16] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x21, 2, 0, 0};

PSID sid_of(const BYTE (&bytes)[16]) { return const_cast<BYTE*>(bytes); }

TEST(SidApi, StringConversionsRoundTripThroughLocalMemory) {
    PSID sid = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-21-7-8-9-1001", &sid));
    EXPECT_EQ(GetLengthSid(sid), 8u + 4 * 5);
    EXPECT_TRUE(IsValidSid(sid));
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(sid, &text));
    EXPECT_STREQ(text, L"S-1-5-21-7-8-9-1001");
    EXPECT_EQ(LocalFree(text), nullptr);
    EXPECT_EQ(LocalFree(sid), nullptr);
}

TEST(SidApi, StringConversionsReportBadInput) {
    PSID sid = reinterpret_cast<PSID>(0x1);
    // Text a SID cannot be made of, and an authority with no sub-authority.
    for (const wchar_t* text : {L"S-1-5-", L"S-1-5", L"S-1-0", L"s-1-5"}) {
        SCOPED_TRACE(testing::Message() << "text: \"" << text << "\"");
        SetLastError(0);
        EXPECT_FALSE(ConvertStringSidToSidW(text, &sid));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID));
        EXPECT_EQ(sid, reinterpret_cast<PSID>(0x1));
    }
    EXPECT_FALSE(ConvertStringSidToSidW(nullptr, &sid));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    BYTE bad[8] = {2, 0, 0, 0, 0, 0, 0, 5};
    LPWSTR text = nullptr;
    EXPECT_FALSE(ConvertSidToStringSidW(bad, &text));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID));
    EXPECT_EQ(text, nullptr);
}

TEST(SidApi, CopySidNeedsRoomForTheWholeSid) {
    BYTE target[16] = {};
    SetLastError(0);
    EXPECT_FALSE(CopySid(15, target, sid_of(kAdmins)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_TRUE(CopySid(16, target, sid_of(kAdmins)));
    EXPECT_TRUE(EqualSid(target, sid_of(kAdmins)));
    SetLastError(0xBAD);
    EXPECT_FALSE(EqualSid(target, sid_of(kUsers)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
}

TEST(SidApi, AllocatedSidsHoldTheirPartsUntilFreed) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                         0, 0, 0, 0, &sid));
    EXPECT_TRUE(EqualSid(sid, sid_of(kAdmins)));
    EXPECT_EQ(*GetSidSubAuthorityCount(sid), 2);
    EXPECT_EQ(*GetSidSubAuthority(sid, 1), 544u);
    EXPECT_EQ(GetSidIdentifierAuthority(sid)->Value[5], 5);
    EXPECT_EQ(FreeSid(sid), nullptr);

    sid = nullptr;
    SetLastError(0);
    EXPECT_FALSE(AllocateAndInitializeSid(&nt, 9, 0, 0, 0, 0, 0, 0, 0, 0, &sid));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(sid, nullptr);
    EXPECT_EQ(GetSidLengthRequired(3), 20u);
}

}  // namespace
