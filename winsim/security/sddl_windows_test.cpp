// SDDL text and descriptors through the Windows API alone: the conversions' results, and the
// canonical text a descriptor is written back as.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Text to descriptor and back, with the given parts asked for.
std::wstring round_trip(const wchar_t* text, SECURITY_INFORMATION information = 0xFFFEFFFF) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &sd, nullptr))
        return L"<rejected " + std::to_wstring(GetLastError()) + L">";
    LPWSTR back = nullptr;
    std::wstring out;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, information, &back, nullptr)) {
        out = back;
        LocalFree(back);
    } else {
        out = L"<not written " + std::to_wstring(GetLastError()) + L">";
    }
    LocalFree(sd);
    return out;
}

TEST(SddlApi, ResultsComeWithTheirLengths) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ULONG size = 0;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:(A;;FA;;;SY)", SDDL_REVISION_1,
                                                                     &sd, &size));
    EXPECT_EQ(size, 20u + 8 + 20 + 16);
    EXPECT_EQ(GetSecurityDescriptorLength(sd), size);
    LPWSTR text = nullptr;
    ULONG length = 0;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, &length));
    EXPECT_STREQ(text, L"O:BAD:(A;;FA;;;SY)");
    EXPECT_EQ(length, 19u);  // characters, the terminator included
    EXPECT_EQ(LocalFree(text), nullptr);
    EXPECT_EQ(LocalFree(sd), nullptr);
}

TEST(SddlApi, RoundTripsToCanonicalText) {
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    };
    const Case cases[] = {
        {L"", L""},
        {L"D:NO_ACCESS_CONTROL", L"D:NO_ACCESS_CONTROL"},
        {L"D:PAINO_ACCESS_CONTROL", L"D:PAINO_ACCESS_CONTROL"},
        {L"D:(A;;0x1f01ff;;;WD)", L"D:(A;;FA;;;WD)"},
        {L"D:(A;;FRFW;;;WD)", L"D:(A;;0x12019f;;;WD)"},
        {L"D:(A;;0x120089;;;WD)", L"D:(A;;FR;;;WD)"},
        {L"D:(A;CI;KA;;;BA)(A;CI;KX;;;BU)", L"D:(A;CI;KA;;;BA)(A;CI;KR;;;BU)"},
        {L"S:(ML;;NWNR;;;HI)", L"S:(ML;;NWNR;;;HI)"},
        {L"S:(ML;;0x3;;;LW)", L"S:(ML;;NWNR;;;LW)"},
        {L"S:(AU;SAFA;FA;;;WD)(AL;CR;CC;;;WD)", L"S:(AU;SAFA;FA;;;WD)(AL;CR;CC;;;WD)"},
        {L"D:(OD;IOID;WP;BF967A7F-0DE6-11D0-A285-00AA003049E2;;PS)",
         L"D:(OD;IOID;WP;bf967a7f-0de6-11d0-a285-00aa003049e2;;PS)"},
        {L"O:S-1-0x500000000-1G:S-1-5-99", L"O:S-1-0x500000000-1G:S-1-5-99"},
        // SIDs that share all but their last sub-authority with the one before, or nearly.
        {L"O:S-1-5-21-7-8-9-1000G:S-1-5-21-7-8-9-1001D:(A;;;;;S-1-5-21-7-8-10-1001)(A;;;;;S-1-5-21-7-8-10)"
         L"(A;;;;;S-1-5-21-7-8-10-1-2)(A;;;;;S-1-5-22-7-8-10-1)(A;;;;;S-1-0x500000000-7-8-10-1)"
         L"(A;;;;;S-1-0x500000000-7-8-10-2)(A;;;;;WD)(A;;;;;S-1-0x500000000-7-8-10-3)",
         L"O:S-1-5-21-7-8-9-1000G:S-1-5-21-7-8-9-1001D:(A;;;;;S-1-5-21-7-8-10-1001)(A;;;;;S-1-5-21-7-8-10)"
         L"(A;;;;;S-1-5-21-7-8-10-1-2)(A;;;;;S-1-5-22-7-8-10-1)(A;;;;;S-1-0x500000000-7-8-10-1)"
         L"(A;;;;;S-1-0x500000000-7-8-10-2)(A;;;;;WD)(A;;;;;S-1-0x500000000-7-8-10-3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "text: \"" << c.in << "\"");
        EXPECT_EQ(round_trip(c.in), c.out);
    }
}

TEST(SddlApi, WritesOnlyThePartsAskedFor) {
    const wchar_t* text = L"O:BAG:SYD:P(A;;GA;;;WD)S:(AU;SA;GA;;;WD)(ML;;NW;;;ME)";
    struct Case {
        SECURITY_INFORMATION information;
        const wchar_t* out;
    };
    const Case cases[] = {
        {OWNER_SECURITY_INFORMATION, L"O:BA"},
        {GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, L"G:SYD:P(A;;GA;;;WD)"},
        {SACL_SECURITY_INFORMATION, L"S:(AU;SA;GA;;;WD)(ML;;NW;;;ME)"},
        {LABEL_SECURITY_INFORMATION, L"S:(ML;;NW;;;ME)"},
        {0, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "information: " << c.information);
        EXPECT_EQ(round_trip(text, c.information), c.out);
    }
}

}  // namespace
