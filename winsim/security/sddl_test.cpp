#include "winsim/kernel/resources.h"
#include "winsim/security/sddl.h"
#include "winsim/security/well_known_sids.h"

#include <sddl.h>
#include <windows.h>

#include <gtest/gtest.h>

namespace {

using namespace winsim::security;

class SddlTest : public ::testing::Test {
protected:
    void SetUp() override {
        winsim::resources::reset();
        saved_domain_ = domain_sid();
        set_domain_sid(Sid(5, {21, 111, 222, 333}));
    }
    void TearDown() override {
        EXPECT_EQ(winsim::resources::count(winsim::resources::Kind::LocalMemory), 0u)
            << "a conversion leaked";
        winsim::resources::reset();
        set_domain_sid(saved_domain_);
    }
    Sid saved_domain_;

    // Text to descriptor and back, with the given parts asked for.
    static std::wstring round_trip(const wchar_t* text, SECURITY_INFORMATION information = 0xFFFEFFFF) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &sd, nullptr))
            return L"<rejected " + std::to_wstring(GetLastError()) + L">";
        LPWSTR back = nullptr;
        std::wstring out;
        if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, information, &back,
                                                                 nullptr)) {
            out = back;
            LocalFree(back);
        } else {
            out = L"<not written " + std::to_wstring(GetLastError()) + L">";
        }
        LocalFree(sd);
        return out;
    }
};

TEST_F(SddlTest, ReportsWindowsErrorCodes) {
    struct Case {
        const wchar_t* text;
        DWORD revision;
        DWORD error;
    };
    const Case cases[] = {
        {L"D:(A;;GA;;;WD)", 2, ERROR_UNKNOWN_REVISION},
        {L"O:XX", SDDL_REVISION_1, ERROR_INVALID_SID},
        {L"D:(A;;GA;;;S-1-5-)", SDDL_REVISION_1, ERROR_INVALID_SID},
        {L"D:(Q;;GA;;;WD)", SDDL_REVISION_1, ERROR_INVALID_ACL},
        {L"D:(A;;GA;;;WD", SDDL_REVISION_1, ERROR_INVALID_ACL},
        {L"D:(OA;;GA;not-a-guid;;WD)", SDDL_REVISION_1, ERROR_INVALID_DATATYPE},
        // An entry's shape is judged before the text of its GUIDs and SID.
        {L"D:(OA;;GA;not-a-guid;;WD;)", SDDL_REVISION_1, ERROR_INVALID_ACL},
        {L"D:(A;;GA;;;S-1-5-", SDDL_REVISION_1, ERROR_INVALID_ACL},
        {L"D:(A;;GA;;;WD)(A;;GA;;;XX)", SDDL_REVISION_1, ERROR_INVALID_SID},
        {L"D:NO_ACCESS_CONTROL(A;;GA;;;WD)", SDDL_REVISION_1, ERROR_INVALID_ACL},
        {L"S:(A;;GA;;;WD)", SDDL_REVISION_1, ERROR_INVALID_ACL},
        {L"X:(A;;GA;;;WD)", SDDL_REVISION_1, ERROR_INVALID_PARAMETER},
        {L"D:(A;;GA;;;WD)D:(A;;GA;;;WD)", SDDL_REVISION_1, ERROR_INVALID_PARAMETER},
        // Conditional and resource-attribute entries are not modelled.
        {L"D:(XA;;FX;;;WD;(Member_of {SID(BA)}))", SDDL_REVISION_1, ERROR_INVALID_PARAMETER},
        {L"S:(RA;;;;;WD;(\"Project\",TS,0,\"Alpha\"))", SDDL_REVISION_1, ERROR_INVALID_PARAMETER},
        {L"D:(xa;;FX;;;WD", SDDL_REVISION_1, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "text: \"" << c.text << "\"");
        PSECURITY_DESCRIPTOR sd = reinterpret_cast<PSECURITY_DESCRIPTOR>(0x1);
        ULONG size = 77;
        SetLastError(0);
        EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.text, c.revision, &sd, &size));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(sd, reinterpret_cast<PSECURITY_DESCRIPTOR>(0x1));
        EXPECT_EQ(size, 77u);
    }
    SetLastError(0);
    EXPECT_FALSE(
        ConvertStringSecurityDescriptorToSecurityDescriptorW(nullptr, SDDL_REVISION_1, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    BYTE not_a_descriptor[20] = {3};
    LPWSTR text = nullptr;
    EXPECT_FALSE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        not_a_descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION, &text, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
}

// The model's reader takes a view: what lies after it is not read, and a NUL within it is an
// ordinary character, not the end.
TEST_F(SddlTest, ModelReadsExactlyTheTextItIsGiven) {
    using namespace std::string_view_literals;
    struct Case {
        std::wstring_view text;
        DWORD error;  // ERROR_SUCCESS when accepted
    };
    const Case cases[] = {
        {L"D:(A;;GA;;;WD)(A;;GA;;;XX)"sv.substr(0, 14), ERROR_SUCCESS},
        {L"O:S-1-5-32-544G:BA"sv.substr(0, 13), ERROR_SUCCESS},
        {L"D:(A;;GA;;;S-1-5-18)"sv.substr(0, 19), ERROR_INVALID_ACL},
        {L"D:(A;;GA;;;WD)\0"sv, ERROR_INVALID_PARAMETER},
        {L"D:(A;;GA;;;WD\0)"sv, ERROR_INVALID_SID},
        {L"D:(A;;G\0A;;;WD)"sv, ERROR_INVALID_ACL},
        {L"O:S-1-5-18\0"sv, ERROR_INVALID_SID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        const auto parsed = sddl::parse(c.text);
        if (c.error == ERROR_SUCCESS)
            EXPECT_TRUE(std::holds_alternative<SecurityDescriptor>(parsed));
        else
            EXPECT_EQ(std::get_if<DWORD>(&parsed) ? std::get<DWORD>(parsed) : 0, c.error);
    }
}

// The machine's own domain is the fixture's, so its Administrator has the alias LA.
TEST_F(SddlTest, WritesTheAccountDomainsSidsByTheirAliases) {
    EXPECT_EQ(round_trip(L"D:(A;;GA;;;S-1-5-21-111-222-333-500)"), L"D:(A;;GA;;;LA)");
    EXPECT_EQ(round_trip(L"D:(A;;GA;;;S-1-5-21-111-222-334-500)"), L"D:(A;;GA;;;S-1-5-21-111-222-334-500)");
}

TEST_F(SddlTest, MasksWithoutLettersAreHexadecimal) {
    EXPECT_EQ(sddl::format_mask(0, ACCESS_ALLOWED_ACE_TYPE), L"");
    EXPECT_EQ(sddl::format_mask(ACCESS_SYSTEM_SECURITY, ACCESS_ALLOWED_ACE_TYPE), L"0x1000000");
    EXPECT_EQ(sddl::format_mask(GENERIC_READ | READ_CONTROL | 1, ACCESS_ALLOWED_ACE_TYPE), L"CCRCGR");
    // The label letters stand for their bits only in label entries.
    EXPECT_EQ(sddl::format_mask(1, ACCESS_ALLOWED_ACE_TYPE), L"CC");
    EXPECT_EQ(sddl::format_mask(1, SYSTEM_MANDATORY_LABEL_ACE_TYPE), L"NW");
}

// Numbers at each change of their digit count, and SIDs that come near an alias.
TEST_F(SddlTest, WritesSidsDigitForDigitAndByTheirAliases) {
    const struct {
        Sid sid;
        const wchar_t* text;
    } cases[] = {
        {Sid(0, {0}), L"S-1-0-0"},
        {Sid(9, {10, 99, 100, 999, 1000}), L"S-1-9-10-99-100-999-1000"},
        {Sid(5, {999999999u, 1000000000u, 4294967295u}), L"S-1-5-999999999-1000000000-4294967295"},
        {Sid(0xFFFFFFFFu, {}), L"S-1-4294967295"},
        {Sid(0x100000000ull, {1}), L"S-1-0x100000000-1"},
        {Sid(0xABCDEF012345ull, {1}), L"S-1-0xABCDEF012345-1"},
        {Sid(5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}),
         L"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15"},
        {Sid(1, {0}), L"WD"},
        {Sid(1, {0, 0}), L"S-1-1-0-0"},
        {Sid(5, {84, 0, 0, 0, 0, 0}), L"UD"},
        {Sid(5, {84, 0, 0, 0, 0}), L"S-1-5-84-0-0-0-0"},
        {Sid(5, {32, 544}), L"BA"},
        {Sid(5, {544}), L"S-1-5-544"},
        {Sid(5, {21, 111, 222, 333, 500}), L"LA"},
        {Sid(5, {21, 111, 222, 334, 500}), L"S-1-5-21-111-222-334-500"},
        {Sid(5, {21, 111, 222, 333, 1001}), L"S-1-5-21-111-222-333-1001"},
        {Sid(5, {21, 111, 222, 333, 9, 500}), L"S-1-5-21-111-222-333-9-500"},
        {Sid(5, {500}), L"S-1-5-500"},
    };
    for (const auto& c : cases) EXPECT_EQ(sddl::format_sid(c.sid), c.text);
    // Every well-known SID with an alias is written by it, the first row's where two share one.
    for (const WellKnownSid& row : well_known_sids()) {
        const Sid sid = sid_of(row);
        if (auto alias = sid_alias(sid)) {
            EXPECT_EQ(sddl::format_sid(sid), *alias) << sid.str();
        }
    }
}

}  // namespace

namespace {

// An ACL's size and entry count are 16-bit fields: a DACL that would need more is refused,
// never written with its size cut short.
TEST_F(SddlTest, RefusesAnAclTooLargeForItsLayout) {
    const auto dacl_of = [](int entries) {
        std::wstring text = L"D:";
        for (int i = 0; i < entries; ++i) text += L"(A;;GA;;;WD)";  // 20 bytes each
        return text;
    };
    PSECURITY_DESCRIPTOR sd = nullptr;
    // 8 + 3276 * 20 = 65,528 bytes: the largest that fits.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(dacl_of(3276).c_str(), SDDL_REVISION_1,
                                                                     &sd, nullptr));
    PACL dacl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    EXPECT_EQ(dacl->AclSize, 65528);
    EXPECT_EQ(dacl->AceCount, 3276);
    LocalFree(sd);

    sd = nullptr;
    SetLastError(0);
    EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(dacl_of(3277).c_str(), SDDL_REVISION_1,
                                                                      &sd, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(sd, nullptr);
}

}  // namespace
