#include "winsim/kernel/resources.h"
#include "winsim/security/sid.h"
#include "winsim/security/sid_text.h"
#include "winsim/security/well_known_sids.h"

#include <sddl.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <set>

namespace {

using winsim::security::Sid;

class SidTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = winsim::security::domain_sid();
        winsim::resources::reset();
    }
    void TearDown() override {
        winsim::security::set_domain_sid(saved_);
        winsim::resources::reset();
    }
    Sid saved_;
};

struct ParseCase {
    const wchar_t* text;
    std::optional<Sid> expected;
};

TEST_F(SidTest, ParsesTheTextFormsWindowsAccepts) {
    const ParseCase cases[] = {
        {L"S-1-5-32-544", Sid(5, {32, 544})},
        {L"s-1-1-0", Sid(1, {0})},
        {L"S-1-5", Sid(5, {})},
        {L"S-1-0x500000000-32-579", Sid(0x500000000ull, {32, 579})},
        {L"S-1-21474836480-32-579", Sid(0x500000000ull, {32, 579})},
        {L"S-1-5-21-0x1-0x2-0x3-513", Sid(5, {21, 1, 2, 3, 513})},
        // A hexadecimal revision makes every later number hexadecimal.
        {L"S-0x1-20-0-579", Sid(0x20, {0, 0x579})},
        {L"S-1-3-4294967296-3", Sid(3, {4294967295u, 3})},
        // Long numbers: the digits past the nineteenth still count, leading zeros do not.
        {L"S-1-5-00000000000000000000000007", Sid(5, {7})},
        {L"S-1-5-99999999999999999999", Sid(5, {4294967295u})},
        {L"S-1-000000000000000000000000000000000005-1", Sid(5, {1})},
        {L"S- 1- 2-3", Sid(2, {3})},
        {L"BA", Sid(5, {32, 544})},
        {L"sy", Sid(5, {18})},
        {L"", std::nullopt},
        {L"S-1", std::nullopt},
        {L"S-1-", std::nullopt},
        {L"S-2-5-32", std::nullopt},
        {L"S-1-5-", std::nullopt},
        {L"S-1-5-32-544 ", std::nullopt},
        {L"S-1-5-x", std::nullopt},
        {L"S-1-0x1313131313131-513", std::nullopt},  // wider than 48 bits
        {L"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", std::nullopt},
        {L"XX", std::nullopt},
        {L"BAX", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "text: \"" << c.text << "\"");
        EXPECT_EQ(winsim::security::parse_sid_or_alias(c.text), c.expected);
    }
}

TEST_F(SidTest, WritesLargeAuthoritiesInUnpaddedHexadecimal) {
    EXPECT_EQ(Sid(0x12A05F200ull, {30, 40}).str(), L"S-1-0x12A05F200-30-40");
    EXPECT_EQ(Sid(0xFFFFFFFFull, {1}).str(), L"S-1-4294967295-1");
    EXPECT_EQ(Sid(5, {}).str(), L"S-1-5");
}

TEST_F(SidTest, MachineRelativeAliasesFollowTheDomainSid) {
    const Sid domain(5, {21, 1, 2, 3});
    winsim::security::set_domain_sid(domain);
    EXPECT_EQ(winsim::security::parse_sid_or_alias(L"LA"), domain.with_rid(500));
    EXPECT_EQ(winsim::security::parse_sid_or_alias(L"DU"), domain.with_rid(513));
    EXPECT_EQ(winsim::security::sid_alias(domain.with_rid(501)), std::optional<std::wstring_view>(L"LG"));
    // The same RID in another domain is no alias.
    EXPECT_EQ(winsim::security::sid_alias(Sid(5, {21, 9, 9, 9, 500})), std::nullopt);
    EXPECT_EQ(winsim::security::sid_alias(Sid(5, {32, 544})), std::optional<std::wstring_view>(L"BA"));
}

// What Windows leaves undefined (a second free, a SID FreeSid never handed out) winsim answers
// by handing the pointer back; the rest of FreeSid is in sid_windows_test.cpp.
TEST_F(SidTest, AllocatedSidsAreTrackedUntilFreed) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                         0, 0, 0, 0, &sid));
    EXPECT_EQ(Sid::from_bytes(sid), Sid(5, {32, 544}));
    EXPECT_EQ(winsim::resources::count(winsim::resources::Kind::Sid), 1u);

    EXPECT_EQ(FreeSid(sid), nullptr);
    EXPECT_EQ(winsim::resources::count(winsim::resources::Kind::Sid), 0u);
    EXPECT_EQ(FreeSid(sid), sid);
    BYTE local_sid[12] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    EXPECT_EQ(FreeSid(local_sid), static_cast<PSID>(local_sid));
}

// GetSidSubAuthorityCount checks the revision; the other two accessors, as on Windows, leave
// checking the SID to the caller and only compute where the part would be.
TEST_F(SidTest, AccessorsPointIntoWhatTheyAreGivenAndSayWhy) {
    auto sid = Sid(5, {32, 544}).bytes();
    auto wrong_revision = sid;
    wrong_revision[0] = 2;
    struct Case {
        const char* what;
        BYTE* sid;
        bool count_found;
        DWORD count_error;
    };
    const Case cases[] = {
        {"a SID", sid.data(), true, ERROR_SUCCESS},
        {"another revision", wrong_revision.data(), false, ERROR_INVALID_SID},
        {"no SID", nullptr, false, ERROR_INVALID_SID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0xBAD);
        PUCHAR count = GetSidSubAuthorityCount(c.sid);
        EXPECT_EQ(count != nullptr, c.count_found);
        EXPECT_EQ(GetLastError(), c.count_error);
        if (count) {
            EXPECT_EQ(*count, 2);
        }
        SetLastError(0xBAD);
        PSID_IDENTIFIER_AUTHORITY authority = GetSidIdentifierAuthority(c.sid);
        if (c.sid) {
            EXPECT_EQ(reinterpret_cast<BYTE*>(authority), c.sid + 2);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
            ASSERT_NE(authority, nullptr);
            EXPECT_EQ(authority->Value[5], 5);
        } else {
            EXPECT_EQ(authority, nullptr);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID));
        }
        for (DWORD index : {0u, 1u, 2u, 7u}) {
            SetLastError(0xBAD);
            PDWORD entry = GetSidSubAuthority(c.sid, index);
            if (c.sid) {
                EXPECT_EQ(reinterpret_cast<BYTE*>(entry), c.sid + 8 + 4 * index) << index;
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << index;
            } else {
                EXPECT_EQ(entry, nullptr);
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID));
            }
        }
    }
}

// Unequal, or not SIDs at all: a failure that leaves no error, as Windows answers both.
TEST_F(SidTest, EqualSidIsFalseWithoutAnErrorForInvalidSids) {
    auto sid = Sid(5, {32, 544}).bytes();
    auto same = sid;
    auto other = Sid(5, {32, 545}).bytes();
    auto invalid = sid;
    invalid[0] = 2;
    auto invalid_too = invalid;
    const struct {
        const char* what;
        PSID a;
        PSID b;
        BOOL equal;
    } cases[] = {
        {"equal", sid.data(), same.data(), TRUE},
        {"unequal", sid.data(), other.data(), FALSE},
        {"first invalid", invalid.data(), sid.data(), FALSE},
        {"second invalid", sid.data(), invalid.data(), FALSE},
        {"both invalid, same bytes", invalid.data(), invalid_too.data(), FALSE},
        {"no SID", nullptr, sid.data(), FALSE},
    };
    for (const auto& c : cases) {
        SetLastError(0xBAD);
        EXPECT_EQ(EqualSid(c.a, c.b), c.equal) << c.what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << c.what;
    }
}

}  // namespace

// Rows are added by hand; a repeated SID or alias would make one of them unreachable.
TEST(WellKnownSids, EachSidAndAliasHasOneRow) {
    std::set<winsim::security::Sid> sids;
    std::set<std::wstring_view> aliases;
    for (const auto& row : winsim::security::well_known_sids()) {
        EXPECT_TRUE(sids.insert(winsim::security::sid_of(row)).second);
        if (!row.alias.empty()) {
            EXPECT_TRUE(aliases.insert(row.alias).second);
        }
        EXPECT_EQ(row.name.empty(), row.use == SidTypeUnknown);
    }
}

// The SIDs the model names by meaning are rows of the table, found by their names there: a
// name the table lacks, or a row that moved, shows here rather than at some logon.
TEST(WellKnownSids, TheSidsNamedByMeaningAreTheTablesRows) {
    namespace wk = winsim::security::well_known;
    const struct {
        Sid (*named)();
        const wchar_t* text;
    } cases[] = {
        {wk::everyone, L"S-1-1-0"},
        {wk::local, L"S-1-2-0"},
        {wk::console_logon, L"S-1-2-1"},
        {wk::creator_owner, L"S-1-3-0"},
        {wk::creator_group, L"S-1-3-1"},
        {wk::owner_rights, L"S-1-3-4"},
        {wk::interactive, L"S-1-5-4"},
        {wk::authenticated_users, L"S-1-5-11"},
        {wk::restricted, L"S-1-5-12"},
        {wk::this_organization, L"S-1-5-15"},
        {wk::local_account, L"S-1-5-113"},
        {wk::local_account_and_administrator, L"S-1-5-114"},
        {wk::local_system, L"S-1-5-18"},
        {wk::ntlm_authentication, L"S-1-5-64-10"},
        {wk::builtin_domain, L"S-1-5-32"},
        {wk::builtin_administrators, L"S-1-5-32-544"},
        {wk::builtin_users, L"S-1-5-32-545"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.named().str(), c.text);
    EXPECT_EQ(wk::mandatory_label(SECURITY_MANDATORY_HIGH_RID).str(), L"S-1-16-12288");
    EXPECT_EQ(wk::logon_session(0, 0x3e7).str(), L"S-1-5-5-0-999");
}
