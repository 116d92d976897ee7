#include "winsim/security/privileges.h"
#include "winsim/security/test_api.h"
#include "winsim/security/test_tokens.h"
#include "winsim_testing.h"

#include <sddl.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace winsim::security::test;

std::wstring user() { return kUser.str(); }

struct Outcome {
    BOOL result;
    DWORD error;
    DWORD length;
    DWORD granted;
    BOOL status;
};

Outcome check(PSECURITY_DESCRIPTOR sd, HANDLE token, DWORD desired, PPRIVILEGE_SET set, DWORD length) {
    Outcome o{};
    o.length = length;
    o.granted = 0xDEAD;
    o.status = 2;
    SetLastError(0);
    o.result = AccessCheck(sd, token, desired, &kMapping, set, &o.length, &o.granted, &o.status);
    o.error = GetLastError();
    return o;
}

class AccessCheckApi : public ::testing::Test {
protected:
    winsim::testing::Machine machine{kSystemProfile};
    Sddl readable{L"O:" + user() + L"G:SYD:(A;;0x1;;;" + user() + L")"};
    PRIVILEGE_SET set{};
    DWORD set_length = sizeof(PRIVILEGE_SET);
};

TEST_F(AccessCheckApi, RefusesTokensItCannotUse) {
    auto primary = user_token();
    primary.type = TokenPrimary;
    auto anonymous = user_token();
    anonymous.impersonation_level = SecurityAnonymous;
    struct {
        const char* what;
        HANDLE token;
        DWORD error;
    } const cases[] = {
        {"primary token", open(primary), ERROR_NO_IMPERSONATION_TOKEN},
        {"opened without TOKEN_QUERY", open(user_token(), TOKEN_IMPERSONATE), ERROR_ACCESS_DENIED},
        {"anonymous level", open(anonymous), ERROR_BAD_IMPERSONATION_LEVEL},
        {"not a handle", reinterpret_cast<HANDLE>(0x7770), ERROR_INVALID_HANDLE},
        {"a thread, not a token", GetCurrentThread(), ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        auto o = check(readable.get(), c.token, 0x1, &set, set_length);
        EXPECT_FALSE(o.result) << c.what;
        EXPECT_EQ(o.error, c.error) << c.what;
        if (c.token != GetCurrentThread()) CloseHandle(c.token);
    }
}

TEST_F(AccessCheckApi, RefusesRequestsAndDescriptorsItCannotEvaluate) {
    HANDLE token = open(user_token());
    Sddl ownerless(L"D:(A;;0x1;;;WD)");
    Sddl groupless(L"O:" + user() + L"D:(A;;0x1;;;WD)");
    std::vector<BYTE> garbage(64, 0xEE);
    struct {
        const char* what;
        PSECURITY_DESCRIPTOR sd;
        DWORD desired;
        DWORD error;
    } const cases[] = {
        {"generic read", readable.get(), GENERIC_READ, ERROR_GENERIC_NOT_MAPPED},
        {"generic all with maximum", readable.get(), GENERIC_ALL | MAXIMUM_ALLOWED, ERROR_GENERIC_NOT_MAPPED},
        {"no owner", ownerless.get(), 0x1, ERROR_INVALID_SECURITY_DESCR},
        {"no group", groupless.get(), 0x1, ERROR_INVALID_SECURITY_DESCR},
        {"not a descriptor", garbage.data(), 0x1, ERROR_INVALID_SECURITY_DESCR},
        {"no descriptor", nullptr, 0x1, ERROR_INVALID_SECURITY_DESCR},
    };
    for (const auto& c : cases) {
        auto o = check(c.sd, token, c.desired, &set, set_length);
        EXPECT_FALSE(o.result) << c.what;
        EXPECT_EQ(o.error, c.error) << c.what;
    }
    CloseHandle(token);
}

TEST_F(AccessCheckApi, GrantsAndRefusesAsAnAnswer) {
    HANDLE token = open(user_token());
    auto granted = check(readable.get(), token, 0x1, &set, set_length);
    EXPECT_TRUE(granted.result);
    EXPECT_TRUE(granted.status);
    EXPECT_EQ(granted.granted, 0x1u);
    EXPECT_EQ(set.PrivilegeCount, 0u);

    auto refused = check(readable.get(), token, 0x2, &set, set_length);
    EXPECT_TRUE(refused.result);
    EXPECT_FALSE(refused.status);
    EXPECT_EQ(refused.granted, 0u);
    EXPECT_EQ(refused.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));

    auto maximum = check(readable.get(), token, MAXIMUM_ALLOWED, &set, set_length);
    EXPECT_TRUE(maximum.status);
    EXPECT_EQ(maximum.granted, 0x1u | READ_CONTROL | WRITE_DAC);  // the owner's implicit rights
    CloseHandle(token);
}

// Two edges where the answer is not the plain walk of a DACL.
TEST_F(AccessCheckApi, NullDaclAndSystemSecurityEdges) {
    auto with_privilege = user_token();
    enable(with_privilege, L"SeSecurityPrivilege");
    HANDLE plain = open(user_token());
    HANDLE privileged = open(with_privilege);
    Sddl null_dacl(L"O:" + user() + L"G:SYD:NO_ACCESS_CONTROL");
    struct {
        const char* what;
        PSECURITY_DESCRIPTOR sd;
        HANDLE token;
        DWORD desired;
        BOOL status;
        DWORD granted;
        DWORD error;  // the last error a refusal sets
    } const cases[] = {
        {"null DACL, maximum: the mapping's GenericAll", null_dacl.get(), plain, MAXIMUM_ALLOWED, TRUE, 0xF,
         0},
        {"null DACL, maximum with a named right beyond it", null_dacl.get(), plain, MAXIMUM_ALLOWED | 0x10,
         TRUE, 0x1F, 0},
        {"null DACL, named rights only", null_dacl.get(), plain, 0x3, TRUE, 0x3, 0},
        {"SACL right without the privilege", readable.get(), plain, ACCESS_SYSTEM_SECURITY, FALSE, 0,
         ERROR_PRIVILEGE_NOT_HELD},
        {"SACL right with the privilege", readable.get(), privileged, ACCESS_SYSTEM_SECURITY, TRUE,
         ACCESS_SYSTEM_SECURITY, 0},
        {"SACL right and maximum without the privilege", null_dacl.get(), plain,
         MAXIMUM_ALLOWED | ACCESS_SYSTEM_SECURITY, FALSE, 0, ERROR_PRIVILEGE_NOT_HELD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PRIVILEGE_SET sets[2]{};
        auto o = check(c.sd, c.token, c.desired, sets, sizeof sets);
        EXPECT_TRUE(o.result);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.granted, c.granted);
        if (!c.status) {
            EXPECT_EQ(o.error, c.error);
        }
    }
    CloseHandle(plain);
    CloseHandle(privileged);
}

TEST_F(AccessCheckApi, SizesThePrivilegeSet) {
    HANDLE token = open(user_token());
    // The two-call pattern: no set at all learns the length, an empty set needs a whole record.
    auto first = check(readable.get(), token, 0x1, nullptr, 0);
    EXPECT_FALSE(first.result);
    EXPECT_EQ(first.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(first.length, 20u);
    EXPECT_EQ(first.granted, 0xDEADu);  // untouched
    auto short_by_one = check(readable.get(), token, 0x1, &set, 19);
    EXPECT_EQ(short_by_one.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> buffer(first.length);
    auto second =
        check(readable.get(), token, 0x1, reinterpret_cast<PPRIVILEGE_SET>(buffer.data()), first.length);
    EXPECT_TRUE(second.result);
    EXPECT_TRUE(second.status);
    CloseHandle(token);

    auto privileged = user_token();
    enable(privileged, L"SeSecurityPrivilege");
    enable(privileged, L"SeTakeOwnershipPrivilege");
    token = open(privileged);
    const DWORD both = ACCESS_SYSTEM_SECURITY | WRITE_OWNER | 0x1;
    auto too_small = check(readable.get(), token, both, &set, set_length);
    EXPECT_FALSE(too_small.result);
    EXPECT_EQ(too_small.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(too_small.length, 8u + 2 * sizeof(LUID_AND_ATTRIBUTES));
    buffer.assign(too_small.length, 0);
    auto* filled = reinterpret_cast<PPRIVILEGE_SET>(buffer.data());
    auto used = check(readable.get(), token, both, filled, too_small.length);
    ASSERT_TRUE(used.result);
    EXPECT_TRUE(used.status);
    EXPECT_EQ(used.granted, both);
    ASSERT_EQ(filled->PrivilegeCount, 2u);
    LUID_AND_ATTRIBUTES second_entry;
    std::memcpy(&second_entry, buffer.data() + 8 + sizeof(LUID_AND_ATTRIBUTES), sizeof second_entry);
    EXPECT_EQ(filled->Privilege[0].Luid.LowPart,
              winsim::security::privilege_luid(L"SeSecurityPrivilege").LowPart);
    EXPECT_EQ(second_entry.Luid.LowPart,
              winsim::security::privilege_luid(L"SeTakeOwnershipPrivilege").LowPart);
    EXPECT_EQ(second_entry.Attributes, static_cast<DWORD>(SE_PRIVILEGE_USED_FOR_ACCESS));
    CloseHandle(token);
}

TEST_F(AccessCheckApi, AMissingPrivilegeBufferIsANoAccessFaultThatChangesNothing) {
    HANDLE token = open(user_token());
    std::vector<BYTE> garbage(64, 0xEE);
    struct {
        const char* what;
        PSECURITY_DESCRIPTOR sd;
        DWORD desired;
        DWORD length;
    } const cases[] = {
        {"a whole record promised", readable.get(), 0x1, 20},
        {"one byte promised", readable.get(), 0x1, 1},
        {"before the generic rights are refused", readable.get(), GENERIC_READ, 20},
        {"before the descriptor is read", garbage.data(), 0x1, 20},
    };
    for (const auto& c : cases) {
        auto o = check(c.sd, token, c.desired, nullptr, c.length);
        EXPECT_FALSE(o.result) << c.what;
        EXPECT_EQ(o.error, static_cast<DWORD>(ERROR_NOACCESS)) << c.what;
        EXPECT_EQ(o.length, c.length) << c.what;
        EXPECT_EQ(o.granted, 0xDEADu) << c.what;
        EXPECT_EQ(o.status, 2) << c.what;
    }
    DWORD granted = 0xDEAD;
    BOOL status = 2;
    SetLastError(0);
    EXPECT_FALSE(AccessCheck(readable.get(), token, 0x1, &kMapping, &set, nullptr, &granted, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
    EXPECT_EQ(granted, 0xDEADu);
    CloseHandle(token);
}

// An invalid descriptor is refused whatever its entries would decide: the walk that checks the
// DACL as it reads it goes on past the deciding entry, and a check that ends before any walk
// still reads it.
TEST_F(AccessCheckApi, RefusesADaclBrokenAnywhere) {
    namespace wk = winsim::security::well_known;
    using winsim::security::Ace;
    const auto everyone = [](ACCESS_MASK mask) {
        return Ace{.type = ACCESS_ALLOWED_ACE_TYPE, .mask = mask, .sid = wk::everyone()};
    };
    // Three allows for Everyone, 20 bytes each, after the DACL's header.
    const auto descriptor = [&](const winsim::security::Sid& owner) {
        winsim::security::SecurityDescriptor sd;
        sd.control = SE_DACL_PRESENT;
        sd.owner = owner;
        sd.group = wk::local_system();
        sd.dacl = winsim::security::Acl{ACL_REVISION, {everyone(0x1), everyone(0x2), everyone(0x4)}};
        return sd.self_relative();
    };
    const auto dacl_offset = [](const std::vector<BYTE>& bytes) {
        DWORD offset = 0;
        std::memcpy(&offset, bytes.data() + offsetof(SECURITY_DESCRIPTOR_RELATIVE, Dacl), sizeof offset);
        return offset;
    };
    const auto break_sid = [&](std::vector<BYTE> bytes, std::size_t entry) {
        bytes[dacl_offset(bytes) + sizeof(ACL) + 20 * entry + 8] = 2;  // the SID's revision
        return bytes;
    };
    const auto claim_more = [&](std::vector<BYTE> bytes) {
        bytes[dacl_offset(bytes) + offsetof(ACL, AceCount)] = 4;
        return bytes;
    };
    auto restricted = user_token();
    restricted.restricted_sids = {{wk::everyone(), SE_GROUP_ENABLED}};
    HANDLE plain = open(user_token());
    HANDLE restricting = open(restricted);
    const std::vector<BYTE> other_owned = descriptor(wk::local_system());
    struct {
        const char* what;
        std::vector<BYTE> sd;
        HANDLE token;
        DWORD desired;
    } const cases[] = {
        {"broken after the deciding entry", break_sid(other_owned, 2), plain, 0x1},
        {"the same, for its owner", break_sid(descriptor(kUser), 2), plain, 0x1},
        {"the same, for a restricted token", break_sid(other_owned, 2), restricting, 0x1},
        {"the same, for maximum allowed", break_sid(other_owned, 2), plain, MAXIMUM_ALLOWED},
        {"broken before it", break_sid(other_owned, 0), plain, 0x4},
        {"more entries claimed than it holds", claim_more(other_owned), plain, 0x1},
        {"refused for a privilege first", break_sid(other_owned, 2), plain, ACCESS_SYSTEM_SECURITY},
    };
    for (const auto& c : cases) {
        auto o = check(const_cast<BYTE*>(c.sd.data()), c.token, c.desired, &set, set_length);
        EXPECT_FALSE(o.result) << c.what;
        EXPECT_EQ(o.error, static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR)) << c.what;
    }
    auto intact = check(const_cast<BYTE*>(other_owned.data()), plain, 0x7, &set, set_length);
    EXPECT_TRUE(intact.result && intact.status);
    EXPECT_EQ(intact.granted, 0x7u);
    CloseHandle(plain);
    CloseHandle(restricting);
}

TEST_F(AccessCheckApi, MapGenericMaskReplacesGenericBits) {
    DWORD mask = GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE;
    MapGenericMask(&mask, &kMapping);
    EXPECT_EQ(mask, 0xBu | SYNCHRONIZE);
}

}  // namespace
