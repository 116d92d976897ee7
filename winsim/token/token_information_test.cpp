#include "winsim/lsa/privileges.h"
#include "winsim/security/privileges.h"
#include "winsim/token/test_profiles.h"
#include "winsim/token/token.h"

#include <winsim_testing.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace winsim::token {
namespace {

using security::Sid;

// A buffer with room before and after it, to see that nothing is written outside.
class Buffer {
public:
    explicit Buffer(DWORD size, std::size_t misalign = 0)
        : misalign_(misalign), size_(size), bytes_(size + 64 + misalign, 0xCC) {}
    BYTE* data() { return bytes_.data() + 32 + misalign_; }
    DWORD size() const { return size_; }
    bool contains(const void* p, std::size_t n = 1) const {
        auto* b = static_cast<const BYTE*>(p);
        auto* start = bytes_.data() + 32 + misalign_;
        return b >= start && b + n <= start + size_;
    }
    bool untouched() const {
        for (auto b : bytes_) {
            if (b != 0xCC) return false;
        }
        return true;
    }
    bool guards_intact() const {
        for (std::size_t i = 0; i < 32 + misalign_; ++i) {
            if (bytes_[i] != 0xCC) return false;
        }
        for (std::size_t i = 32 + misalign_ + size_; i < bytes_.size(); ++i) {
            if (bytes_[i] != 0xCC) return false;
        }
        return true;
    }

private:
    std::size_t misalign_;
    DWORD size_;
    std::vector<BYTE> bytes_;
};

bool aligned(const void* p, std::size_t alignment) {
    return reinterpret_cast<std::uintptr_t>(p) % alignment == 0;
}

// Checks a SID pointer lies whole inside the buffer, aligned, and names `expected`.
void expect_sid(const Buffer& buffer, PSID sid, const Sid& expected) {
    ASSERT_TRUE(buffer.contains(sid, 8));
    EXPECT_TRUE(aligned(sid, 4));
    const auto parsed = Sid::from_bytes(sid, expected.size());
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(buffer.contains(sid, parsed->size()));
    EXPECT_EQ(*parsed, expected);
}

void expect_entries(const Buffer& buffer, const SID_AND_ATTRIBUTES* entries, DWORD count,
                    const std::vector<SidAndAttributes>& expected) {
    ASSERT_EQ(count, expected.size());
    if (count == 0) return;
    ASSERT_TRUE(buffer.contains(entries, sizeof(SID_AND_ATTRIBUTES) * count));
    EXPECT_TRUE(aligned(entries, alignof(SID_AND_ATTRIBUTES)));
    for (DWORD i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].Attributes, expected[i].attributes);
        expect_sid(buffer, entries[i].Sid, expected[i].sid);
    }
}

struct ClassCase {
    const char* name;
    TOKEN_INFORMATION_CLASS info_class;
    std::function<void(const Buffer&, const BYTE*, DWORD, const Token&)> check;
};

std::vector<ClassCase> classes() {
    return {
        {"TokenUser", TokenUser,
         [](const Buffer& b, const BYTE* data, DWORD, const Token& t) {
             auto* r = reinterpret_cast<const TOKEN_USER*>(data);
             EXPECT_EQ(r->User.Attributes, 0u);
             expect_sid(b, r->User.Sid, t.user.sid);
         }},
        {"TokenGroups", TokenGroups,
         [](const Buffer& b, const BYTE* data, DWORD, const Token& t) {
             auto* r = reinterpret_cast<const TOKEN_GROUPS*>(data);
             EXPECT_EQ(r->GroupCount, 14u);  // the integrity label among them
             expect_entries(b, r->Groups, r->GroupCount, t.groups);
         }},
        {"TokenPrivileges", TokenPrivileges,
         [](const Buffer&, const BYTE* data, DWORD size, const Token& t) {
             auto* r = reinterpret_cast<const TOKEN_PRIVILEGES*>(data);
             ASSERT_EQ(r->PrivilegeCount, t.hold().privileges().size());
             EXPECT_EQ(size, 4 + 12 * t.hold().privileges().size());
             const LUID_AND_ATTRIBUTES* entries = r->Privileges;
             for (DWORD i = 0; i < r->PrivilegeCount; ++i) {
                 EXPECT_EQ(entries[i].Luid.LowPart, t.hold().privileges()[i].luid.LowPart);
                 EXPECT_EQ(entries[i].Attributes, t.hold().privileges()[i].attributes);
             }
         }},
        {"TokenOwner", TokenOwner,
         [](const Buffer& b, const BYTE* data, DWORD, const Token& t) {
             expect_sid(b, reinterpret_cast<const TOKEN_OWNER*>(data)->Owner, t.owner);
         }},
        {"TokenPrimaryGroup", TokenPrimaryGroup,
         [](const Buffer& b, const BYTE* data, DWORD, const Token& t) {
             expect_sid(b, reinterpret_cast<const TOKEN_PRIMARY_GROUP*>(data)->PrimaryGroup, t.primary_group);
         }},
        {"TokenDefaultDacl", TokenDefaultDacl,
         [](const Buffer& b, const BYTE* data, DWORD, const Token& t) {
             const ACL* acl = reinterpret_cast<const TOKEN_DEFAULT_DACL*>(data)->DefaultDacl;
             ASSERT_TRUE(b.contains(acl, sizeof(ACL)));
             EXPECT_TRUE(aligned(acl, 4));
             ASSERT_TRUE(b.contains(acl, acl->AclSize));
             EXPECT_EQ(security::parse_acl(acl, acl->AclSize), t.default_dacl);
         }},
        {"TokenType", TokenType,
         [](const Buffer&, const BYTE* data, DWORD size, const Token&) {
             EXPECT_EQ(size, sizeof(TOKEN_TYPE));
             EXPECT_EQ(*reinterpret_cast<const TOKEN_TYPE*>(data), TokenPrimary);
         }},
        {"TokenStatistics", TokenStatistics,
         [](const Buffer&, const BYTE* data, DWORD, const Token& t) {
             auto* r = reinterpret_cast<const TOKEN_STATISTICS*>(data);
             EXPECT_EQ(r->AuthenticationId.LowPart, 776u);
             EXPECT_EQ(r->TokenId.LowPart, t.token_id.LowPart);
             EXPECT_EQ(r->TokenType, TokenPrimary);
             EXPECT_EQ(r->GroupCount, t.groups.size());
             EXPECT_EQ(r->PrivilegeCount, t.hold().privileges().size());
         }},
        {"TokenRestrictedSids", TokenRestrictedSids,
         [](const Buffer&, const BYTE* data, DWORD size, const Token&) {
             EXPECT_EQ(reinterpret_cast<const TOKEN_GROUPS*>(data)->GroupCount, 0u);
             EXPECT_EQ(size, sizeof(TOKEN_GROUPS));
         }},
        {"TokenSessionId", TokenSessionId,
         [](const Buffer&, const BYTE* data, DWORD, const Token&) {
             EXPECT_EQ(*reinterpret_cast<const DWORD*>(data), 1u);
         }},
        {"TokenGroupsAndPrivileges", TokenGroupsAndPrivileges,
         [](const Buffer& b, const BYTE* data, DWORD, const Token& t) {
             auto* r = reinterpret_cast<const TOKEN_GROUPS_AND_PRIVILEGES*>(data);
             expect_entries(b, r->Sids, r->SidCount, t.groups);  // the groups only, not the user
             std::size_t sid_bytes = sizeof(SID_AND_ATTRIBUTES) * t.groups.size();
             for (const auto& g : t.groups) sid_bytes += g.sid.size();
             EXPECT_EQ(r->SidLength, sid_bytes);
             EXPECT_EQ(r->RestrictedSidCount, 0u);
             EXPECT_EQ(r->RestrictedSidLength, 0u);
             ASSERT_EQ(r->PrivilegeCount, t.hold().privileges().size());
             EXPECT_EQ(r->PrivilegeLength, 12 * t.hold().privileges().size());
             ASSERT_TRUE(b.contains(r->Privileges, r->PrivilegeLength));
             EXPECT_EQ(r->Privileges[1].Luid.LowPart, 23u);  // SeChangeNotifyPrivilege
             EXPECT_EQ(r->Privileges[1].Attributes, 3u);
             EXPECT_EQ(r->AuthenticationId.LowPart, 776u);
             EXPECT_EQ(r->AuthenticationId.HighPart, 0);
         }},
        {"TokenElevationType", TokenElevationType,
         [](const Buffer&, const BYTE* data, DWORD, const Token&) {
             EXPECT_EQ(*reinterpret_cast<const TOKEN_ELEVATION_TYPE*>(data), TokenElevationTypeLimited);
         }},
        {"TokenElevation", TokenElevation,
         [](const Buffer&, const BYTE* data, DWORD, const Token&) {
             EXPECT_EQ(reinterpret_cast<const TOKEN_ELEVATION*>(data)->TokenIsElevated, 0u);
         }},
        {"TokenHasRestrictions", TokenHasRestrictions,
         [](const Buffer&, const BYTE* data, DWORD, const Token&) {
             EXPECT_NE(*reinterpret_cast<const DWORD*>(data), 0u);  // a filtered token
         }},
        {"TokenIntegrityLevel", TokenIntegrityLevel,
         [](const Buffer& b, const BYTE* data, DWORD, const Token&) {
             auto* r = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(data);
             EXPECT_EQ(r->Label.Attributes, 0x60u);
             expect_sid(b, r->Label.Sid,
                        security::well_known::mandatory_label(SECURITY_MANDATORY_MEDIUM_RID));
         }},
        {"TokenOrigin", TokenOrigin,
         [](const Buffer&, const BYTE* data, DWORD size, const Token&) {
             EXPECT_EQ(size, sizeof(TOKEN_ORIGIN));
             // An interactive logon is made by the system's own session.
             EXPECT_EQ(reinterpret_cast<const TOKEN_ORIGIN*>(data)->OriginatingLogonSession.LowPart, 0x3e7u);
         }},
        {"TokenVirtualizationAllowed", TokenVirtualizationAllowed,
         [](const Buffer&, const BYTE* data, DWORD size, const Token&) {
             EXPECT_EQ(size, sizeof(DWORD));
             EXPECT_EQ(*reinterpret_cast<const DWORD*>(data), 1u);  // a filtered token may be virtualized
         }},
        {"TokenAccessInformation", TokenAccessInformation,
         [](const Buffer& b, const BYTE* data, DWORD, const Token& t) {
             auto* r = reinterpret_cast<const TOKEN_ACCESS_INFORMATION*>(data);
             ASSERT_TRUE(b.contains(r->SidHash, sizeof(SID_AND_ATTRIBUTES_HASH)));
             std::vector<SidAndAttributes> sids{t.user};
             sids.insert(sids.end(), t.groups.begin(), t.groups.end());
             expect_entries(b, r->SidHash->SidAttr, r->SidHash->SidCount, sids);
             ASSERT_TRUE(b.contains(r->RestrictedSidHash, sizeof(SID_AND_ATTRIBUTES_HASH)));
             EXPECT_EQ(r->RestrictedSidHash->SidCount, 0u);
             EXPECT_EQ(r->RestrictedSidHash->SidAttr, nullptr);
             ASSERT_TRUE(b.contains(r->Privileges, sizeof(TOKEN_PRIVILEGES)));
             EXPECT_EQ(r->Privileges->PrivilegeCount, t.hold().privileges().size());
             EXPECT_TRUE(b.contains(r->Privileges, 4 + 12 * t.hold().privileges().size()));
             EXPECT_EQ(r->AuthenticationId.LowPart, 776u);
             EXPECT_EQ(r->TokenType, TokenPrimary);
             EXPECT_EQ(r->MandatoryPolicy.Policy, t.mandatory_policy);
             EXPECT_EQ(r->Flags, 0u);
             EXPECT_EQ(r->AppContainerNumber, 0u);
             EXPECT_EQ(r->PackageSid, nullptr);
             ASSERT_TRUE(b.contains(r->CapabilitiesHash, sizeof(SID_AND_ATTRIBUTES_HASH)));
             EXPECT_EQ(r->CapabilitiesHash->SidCount, 0u);
             EXPECT_EQ(r->TrustLevelSid, nullptr);
             EXPECT_EQ(r->SecurityAttributes, nullptr);
         }},
        {"TokenLogonSid", TokenLogonSid,
         [](const Buffer& b, const BYTE* data, DWORD, const Token&) {
             auto* r = reinterpret_cast<const TOKEN_GROUPS*>(data);
             expect_entries(b, r->Groups, r->GroupCount,
                            {{security::well_known::logon_session(0, 776), 0xC0000007}});
         }},
    };
}

class TokenInformation : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token_)); }
    void TearDown() override { CloseHandle(token_); }
    const Token& model() const { return *token::primary_token(*kernel::current_process()); }

    testing::Machine machine_{test::filtered_admin()};
    HANDLE token_ = nullptr;
};

TEST_F(TokenInformation, EveryClassSizesThenFillsInsideTheBuffer) {
    for (std::size_t offset : {0, 8, 16}) {
        for (const auto& c : classes()) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(offset);
            DWORD needed = 0;
            EXPECT_FALSE(GetTokenInformation(token_, c.info_class, nullptr, 0, &needed));
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
            ASSERT_GT(needed, 0u);

            // One byte short: refused, nothing written.
            Buffer short_buffer(needed - 1, offset);
            DWORD length = 0;
            EXPECT_FALSE(
                GetTokenInformation(token_, c.info_class, short_buffer.data(), short_buffer.size(), &length));
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
            EXPECT_EQ(length, needed);
            EXPECT_TRUE(short_buffer.untouched());

            Buffer buffer(needed, offset);
            length = 0;
            ASSERT_TRUE(GetTokenInformation(token_, c.info_class, buffer.data(), buffer.size(), &length))
                << GetLastError();
            EXPECT_EQ(length, needed);
            EXPECT_TRUE(buffer.guards_intact());
            c.check(buffer, buffer.data(), length, model());
        }
    }
}

TEST_F(TokenInformation, RecordsWithoutEntriesKeepTheirFullSize) {
    DWORD needed = 0;
    GetTokenInformation(token_, TokenRestrictedSids, nullptr, 0, &needed);
    EXPECT_EQ(needed, sizeof(TOKEN_GROUPS));
}

TEST_F(TokenInformation, Errors) {
    alignas(8) BYTE buffer[256];
    DWORD length = 0;
    EXPECT_FALSE(GetTokenInformation(token_, TokenUser, buffer + 1, sizeof buffer - 1, &length));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOACCESS);
    // Only impersonation tokens have an impersonation level.
    EXPECT_FALSE(GetTokenInformation(token_, TokenImpersonationLevel, buffer, sizeof buffer, &length));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(GetTokenInformation(GetCurrentProcess(), TokenUser, buffer, sizeof buffer, &length));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

    HANDLE no_query = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE, &no_query));
    EXPECT_FALSE(GetTokenInformation(no_query, TokenUser, buffer, sizeof buffer, &length));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);

    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateToken(no_query, SecurityIdentification, &copy));
    ASSERT_TRUE(GetTokenInformation(copy, TokenImpersonationLevel, buffer, sizeof buffer, &length));
    EXPECT_EQ(length, sizeof(SECURITY_IMPERSONATION_LEVEL));
    EXPECT_EQ(*reinterpret_cast<SECURITY_IMPERSONATION_LEVEL*>(buffer), SecurityIdentification);
    CloseHandle(copy);
    CloseHandle(no_query);
}

// Every class up to TokenIsAppContainer, for each kind of token: a DWORD answer, or the
// error Windows gives.
TEST(TokenInformationClasses, AnsweredOrRefusedForEachKindOfToken) {
    constexpr DWORD kNoAnswer = 0xFFFFFFFF;  // a record, checked elsewhere
    struct Kind {
        const char* name;
        std::string profile;
    };
    const Kind kinds[] = {
        {"standard", test::standard_user()},
        {"filtered", test::filtered_admin()},
        {"elevated", test::elevated_admin()},
        {"LocalSystem", test::local_system()},
    };
    struct Row {
        TOKEN_INFORMATION_CLASS info_class;
        DWORD error[4];   // per kind; ERROR_SUCCESS when answered
        DWORD answer[4];  // the DWORD answered, or kNoAnswer
    };
    constexpr DWORD ok = ERROR_SUCCESS, no = kNoAnswer;
    constexpr DWORD bad = ERROR_INVALID_PARAMETER, none = ERROR_NO_SUCH_LOGON_SESSION;
    constexpr DWORD priv = ERROR_PRIVILEGE_NOT_HELD;
    const Row rows[] = {
        {TokenUser, {ok, ok, ok, ok}, {no, no, no, no}},
        {TokenGroups, {ok, ok, ok, ok}, {no, no, no, no}},
        {TokenPrivileges, {ok, ok, ok, ok}, {no, no, no, no}},
        {TokenOwner, {ok, ok, ok, ok}, {no, no, no, no}},
        {TokenPrimaryGroup, {ok, ok, ok, ok}, {no, no, no, no}},
        {TokenDefaultDacl, {ok, ok, ok, ok}, {no, no, no, no}},
        {TokenSource, {ok, ok, ok, ok}, {no, no, no, no}},
        {TokenType, {ok, ok, ok, ok}, {TokenPrimary, TokenPrimary, TokenPrimary, TokenPrimary}},
        {TokenImpersonationLevel, {bad, bad, bad, bad}, {no, no, no, no}},  // a primary token
        {TokenStatistics, {ok, ok, ok, ok}, {no, no, no, no}},
        {TokenRestrictedSids, {ok, ok, ok, ok}, {no, no, no, no}},
        {TokenSessionId, {ok, ok, ok, ok}, {1, 1, 1, 0}},
        {TokenGroupsAndPrivileges, {ok, ok, ok, ok}, {no, no, no, no}},
        {TokenSessionReference, {bad, bad, bad, bad}, {no, no, no, no}},  // set only
        {TokenSandBoxInert, {ok, ok, ok, ok}, {0, 0, 0, 0}},
        {TokenAuditPolicy, {priv, priv, priv, priv}, {no, no, no, no}},  // SeSecurityPrivilege is off
        {TokenOrigin, {ok, ok, ok, ok}, {no, no, no, no}},
        {TokenElevationType,
         {ok, ok, ok, ok},
         {TokenElevationTypeDefault, TokenElevationTypeLimited, TokenElevationTypeFull,
          TokenElevationTypeDefault}},
        {TokenLinkedToken, {none, ok, ok, none}, {no, no, no, no}},
        {TokenElevation, {ok, ok, ok, ok}, {0, 0, 1, 1}},
        {TokenHasRestrictions, {ok, ok, ok, ok}, {0, 1, 0, 0}},
        {TokenAccessInformation, {ok, ok, ok, ok}, {no, no, no, no}},
        {TokenVirtualizationAllowed, {ok, ok, ok, ok}, {1, 1, 0, 0}},
        {TokenVirtualizationEnabled, {ok, ok, ok, ok}, {0, 0, 0, 0}},
        {TokenIntegrityLevel, {ok, ok, ok, ok}, {no, no, no, no}},
        {TokenUIAccess, {ok, ok, ok, ok}, {0, 0, 0, 0}},
        {TokenMandatoryPolicy, {ok, ok, ok, ok}, {3, 3, 3, 3}},
        {TokenLogonSid, {ok, ok, ok, ERROR_NOT_FOUND}, {no, no, no, no}},
        {TokenIsAppContainer, {ok, ok, ok, ok}, {0, 0, 0, 0}},
        {MaxTokenInfoClass, {bad, bad, bad, bad}, {no, no, no, no}},
    };
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
        SCOPED_TRACE(kinds[k].name);
        testing::Machine machine(kinds[k].profile);
        HANDLE token = nullptr;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_QUERY_SOURCE, &token));
        for (const Row& row : rows) {
            SCOPED_TRACE(row.info_class);
            alignas(8) BYTE buffer[4096];
            DWORD length = 0;
            SetLastError(0);
            const BOOL ok_call = GetTokenInformation(token, row.info_class, buffer, sizeof buffer, &length);
            EXPECT_EQ(ok_call ? (DWORD)ERROR_SUCCESS : GetLastError(), row.error[k]);
            if (!ok_call) continue;
            if (row.answer[k] != kNoAnswer) {
                ASSERT_EQ(length, sizeof(DWORD));
                EXPECT_EQ(*reinterpret_cast<const DWORD*>(buffer), row.answer[k]);
            }
            if (row.info_class == TokenLinkedToken) CloseHandle(((TOKEN_LINKED_TOKEN*)buffer)->LinkedToken);
        }
        CloseHandle(token);
    }
}

TEST(TokenInformationClasses, SourceNeedsItsOwnRight) {
    alignas(8) BYTE buffer[64];
    DWORD length = 0;
    const auto* r = reinterpret_cast<const TOKEN_SOURCE*>(buffer);
    HANDLE query = nullptr, source = nullptr;
    {
        testing::Machine machine(test::filtered_admin());
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &query));
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY_SOURCE, &source));
        EXPECT_FALSE(GetTokenInformation(query, TokenSource, buffer, sizeof buffer, &length));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
        EXPECT_FALSE(GetTokenInformation(source, TokenUser, buffer, sizeof buffer, &length));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
        ASSERT_TRUE(GetTokenInformation(source, TokenSource, buffer, sizeof buffer, &length));
        EXPECT_EQ(length, sizeof(TOKEN_SOURCE));
        EXPECT_EQ(std::string(r->SourceName, TOKEN_SOURCE_LENGTH), "User32  ");
        EXPECT_NE(r->SourceIdentifier.LowPart, 0u);
        CloseHandle(query);
        CloseHandle(source);
    }

    testing::Machine system(test::local_system());
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY_SOURCE, &source));
    ASSERT_TRUE(GetTokenInformation(source, TokenSource, buffer, sizeof buffer, &length));
    EXPECT_EQ(std::string(r->SourceName, TOKEN_SOURCE_LENGTH), "*SYSTEM*");
    CloseHandle(source);
}

// The partner of an administrator's logon: a new token the caller closes, elevated for a
// filtered one and filtered for an elevated one, whose own link leads back.
TEST(TokenInformationClasses, LinkedTokenIsTheOtherHalfOfTheLogon) {
    const struct {
        const char* name;
        std::string profile;
        TOKEN_ELEVATION_TYPE partner;
        bool tcb_caller;
        TOKEN_TYPE type;  // an identification copy, unless the caller holds SeTcbPrivilege
    } cases[] = {
        {"filtered", test::filtered_admin(), TokenElevationTypeFull, false, TokenImpersonation},
        {"elevated", test::elevated_admin(), TokenElevationTypeLimited, false, TokenImpersonation},
        {"filtered, asked by the system", test::filtered_admin(), TokenElevationTypeFull, true, TokenPrimary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Machine machine(c.profile);
        HANDLE token = nullptr;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
        if (c.tcb_caller) {
            auto system = std::make_shared<Token>(*token::primary_token(*kernel::current_process()));
            system->type = TokenImpersonation;
            system->impersonation_level = SecurityImpersonation;
            system->hold().privileges() = {
                {winsim::security::privilege_luid(L"SeTcbPrivilege"), SE_PRIVILEGE_ENABLED}};
            kernel::current_thread()->set_impersonation(system);
        }
        DWORD length = 0;
        EXPECT_FALSE(GetTokenInformation(token, TokenLinkedToken, nullptr, 0, &length));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(length, sizeof(TOKEN_LINKED_TOKEN));
        EXPECT_EQ(testing::live_resources().size(), 1u);  // sizing made no handle

        TOKEN_LINKED_TOKEN linked{};
        ASSERT_TRUE(GetTokenInformation(token, TokenLinkedToken, &linked, sizeof linked, &length));
        ASSERT_NE(linked.LinkedToken, nullptr);
        EXPECT_NE(linked.LinkedToken, token);
        TOKEN_ELEVATION_TYPE type{};
        ASSERT_TRUE(GetTokenInformation(linked.LinkedToken, TokenElevationType, &type, sizeof type, &length));
        EXPECT_EQ(type, c.partner);
        TOKEN_TYPE token_type{};
        ASSERT_TRUE(
            GetTokenInformation(linked.LinkedToken, TokenType, &token_type, sizeof token_type, &length));
        EXPECT_EQ(token_type, c.type);
        if (c.type == TokenImpersonation) {
            SECURITY_IMPERSONATION_LEVEL level{};
            ASSERT_TRUE(GetTokenInformation(linked.LinkedToken, TokenImpersonationLevel, &level, sizeof level,
                                            &length));
            EXPECT_EQ(level, SecurityIdentification);
        }
        TOKEN_STATISTICS own{}, partner{};
        ASSERT_TRUE(GetTokenInformation(token, TokenStatistics, &own, sizeof own, &length));
        ASSERT_TRUE(
            GetTokenInformation(linked.LinkedToken, TokenStatistics, &partner, sizeof partner, &length));
        EXPECT_EQ(own.AuthenticationId.LowPart, 776u);
        EXPECT_EQ(partner.AuthenticationId.LowPart, 777u);  // a logon session of its own

        TOKEN_LINKED_TOKEN back{};
        ASSERT_TRUE(GetTokenInformation(linked.LinkedToken, TokenLinkedToken, &back, sizeof back, &length));
        TOKEN_ELEVATION_TYPE back_type{};
        ASSERT_TRUE(
            GetTokenInformation(back.LinkedToken, TokenElevationType, &back_type, sizeof back_type, &length));
        EXPECT_NE(back_type, c.partner);
        CloseHandle(back.LinkedToken);
        CloseHandle(linked.LinkedToken);
        CloseHandle(token);
        kernel::current_thread()->set_impersonation(nullptr);
        EXPECT_TRUE(testing::live_resources().empty());
    }
}

TEST(TokenInformationClasses, AuditPolicyIsReadWithSeSecurityPrivilege) {
    testing::Machine machine(test::elevated_admin());
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES, &token));
    TOKEN_PRIVILEGES enable{
        1, {{winsim::security::privilege_luid(L"SeSecurityPrivilege"), SE_PRIVILEGE_ENABLED}}};
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &enable, 0, nullptr, nullptr));
    TOKEN_AUDIT_POLICY policy;
    std::memset(&policy, 0xCC, sizeof policy);
    DWORD length = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenAuditPolicy, &policy, sizeof policy, &length));
    EXPECT_EQ(length, 30u);
    for (BYTE b : policy.PerUserPolicy) EXPECT_EQ(b, 0);  // no per-user policy
    CloseHandle(token);
}

TEST(TokenInformationRestricted, RestrictedSidsComeBackInBothRecords) {
    testing::Machine machine(test::profile("alice", "\"Users\"", false,
                                           "groups = [{ sid = \"S-1-1-0\", attributes = 7 }]\n"
                                           "restricted_sids = [{ sid = \"RC\", attributes = 7 },"
                                           " { sid = \"S-1-5-32-545\", attributes = 7 }]\n"));
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    const auto& model = *token::primary_token(*kernel::current_process());
    DWORD needed = 0;
    GetTokenInformation(token, TokenGroupsAndPrivileges, nullptr, 0, &needed);
    Buffer buffer(needed);
    ASSERT_TRUE(GetTokenInformation(token, TokenGroupsAndPrivileges, buffer.data(), buffer.size(), &needed));
    auto* r = reinterpret_cast<const TOKEN_GROUPS_AND_PRIVILEGES*>(buffer.data());
    expect_entries(buffer, r->Sids, r->SidCount, model.groups);
    expect_entries(buffer, r->RestrictedSids, r->RestrictedSidCount, model.restricted_sids);
    EXPECT_EQ(r->RestrictedSidLength, 2 * sizeof(SID_AND_ATTRIBUTES) + 12 + 16);
    EXPECT_EQ(r->PrivilegeCount, 0u);
    EXPECT_EQ(r->AuthenticationId.LowPart, 776u);
    CloseHandle(token);
}

}  // namespace
}  // namespace winsim::token
