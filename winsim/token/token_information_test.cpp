#include "winsim/token/test_profiles.h"
#include "winsim/token/token.h"

#include <winsim_testing.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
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
             EXPECT_EQ(r->GroupCount, 12u);  // the integrity label among them
             expect_entries(b, r->Groups, r->GroupCount, t.groups);
         }},
        {"TokenPrivileges", TokenPrivileges,
         [](const Buffer&, const BYTE* data, DWORD size, const Token& t) {
             auto* r = reinterpret_cast<const TOKEN_PRIVILEGES*>(data);
             ASSERT_EQ(r->PrivilegeCount, t.privileges.size());
             EXPECT_EQ(size, 4 + 12 * t.privileges.size());
             const LUID_AND_ATTRIBUTES* entries = r->Privileges;
             for (DWORD i = 0; i < r->PrivilegeCount; ++i) {
                 EXPECT_EQ(entries[i].Luid.LowPart, t.privileges[i].luid.LowPart);
                 EXPECT_EQ(entries[i].Attributes, t.privileges[i].attributes);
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
             EXPECT_EQ(r->PrivilegeCount, t.privileges.size());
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
             ASSERT_EQ(r->PrivilegeCount, t.privileges.size());
             EXPECT_EQ(r->PrivilegeLength, 12 * t.privileges.size());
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
    const Token& model() const { return *kernel::current_process()->primary; }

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
    EXPECT_FALSE(GetTokenInformation(token_, TokenSource, buffer, sizeof buffer, &length));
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

TEST(TokenInformationRestricted, RestrictedSidsComeBackInBothRecords) {
    testing::Machine machine(test::profile("alice", "\"Users\"", false,
                                           "groups = [{ sid = \"S-1-1-0\", attributes = 7 }]\n"
                                           "restricted_sids = [{ sid = \"RC\", attributes = 7 },"
                                           " { sid = \"S-1-5-32-545\", attributes = 7 }]\n"));
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    const auto& model = *kernel::current_process()->primary;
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
