#include "winsim/kernel/objects.h"
#include "winsim/lsa/accounts.h"
#include "winsim/machine/profile_inputs.h"
#include "winsim/token/token.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace winsim {
namespace {

using security::Sid;

class LsaApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        machine::Profile p;
        p.computer = "WORKSTATION";
        p.domain_sid = Sid(5, {21, 111, 222, 333});
        p.accounts = {{.name = "user", .rid = 1001}, {.name = "other", .rid = 1002}};
        lsa::install(machine::account_database(p));
        kernel::reset();
        kernel::current_process()->primary = token_of(Sid(5, {21, 111, 222, 333, 1001}));
    }
    void TearDown() override { kernel::reset(); }

    static std::shared_ptr<token::Token> token_of(const Sid& user) {
        auto t = std::make_shared<token::Token>();
        t->user.sid = user;
        return t;
    }
};

TEST_F(LsaApiTest, LookupAccountSidSizesThenFills) {
    const auto sid = Sid(5, {32, 544}).bytes();
    DWORD name_size = 0, domain_size = 0;
    SID_NAME_USE use{};
    SetLastError(0);
    EXPECT_FALSE(
        LookupAccountSidW(nullptr, (PSID)sid.data(), nullptr, &name_size, nullptr, &domain_size, &use));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(name_size, 15u);   // "Administrators" and its terminator
    EXPECT_EQ(domain_size, 8u);  // "BUILTIN"
    std::wstring name(name_size, L'x'), domain(domain_size, L'x');
    ASSERT_TRUE(
        LookupAccountSidW(L"", (PSID)sid.data(), name.data(), &name_size, domain.data(), &domain_size, &use));
    EXPECT_STREQ(name.c_str(), L"Administrators");
    EXPECT_STREQ(domain.c_str(), L"BUILTIN");
    EXPECT_EQ(name_size, 14u);
    EXPECT_EQ(domain_size, 7u);
    EXPECT_EQ(use, SidTypeAlias);
}

TEST_F(LsaApiTest, LookupAccountSidOneShortBufferReportsBothSizes) {
    const auto sid = Sid(1, {0}).bytes();
    WCHAR name[32];
    WCHAR domain[1];
    DWORD name_size = 8, domain_size = 1;  // "Everyone" needs 9; the empty domain fits in 1
    SID_NAME_USE use{};
    EXPECT_FALSE(LookupAccountSidW(nullptr, (PSID)sid.data(), name, &name_size, domain, &domain_size, &use));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(name_size, 9u);
    EXPECT_EQ(domain_size, 1u);
    ASSERT_TRUE(LookupAccountSidW(nullptr, (PSID)sid.data(), name, &name_size, domain, &domain_size, &use));
    EXPECT_STREQ(name, L"Everyone");
    EXPECT_STREQ(domain, L"");
    EXPECT_EQ(domain_size, 0u);
    EXPECT_EQ(use, SidTypeWellKnownGroup);
}

TEST_F(LsaApiTest, LookupAccountSidErrors) {
    const auto logon = security::well_known::logon_session(0, 776).bytes();
    const auto system = Sid(5, {18}).bytes();
    BYTE not_a_sid[8] = {7, 0};
    const struct {
        const char* what;
        const wchar_t* system_name;
        const BYTE* sid;
        DWORD error;
    } cases[] = {
        {"logon SID", nullptr, logon.data(), ERROR_NONE_MAPPED},
        {"bad SID", nullptr, not_a_sid, ERROR_INVALID_SID},
        {"null SID", nullptr, nullptr, ERROR_INVALID_SID},
        {"remote system", L"\\\\SERVER", system.data(), RPC_S_SERVER_UNAVAILABLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WCHAR name[64], domain[64];
        DWORD name_size = 64, domain_size = 64;
        SID_NAME_USE use{};
        SetLastError(0);
        EXPECT_FALSE(
            LookupAccountSidW(c.system_name, (PSID)c.sid, name, &name_size, domain, &domain_size, &use));
        EXPECT_EQ(GetLastError(), c.error);
    }
}

// SIDs a token or a descriptor can hold that the lookups once left unnamed, both ways.
TEST_F(LsaApiTest, FixedSidsAreNamedBothWays) {
    const struct {
        Sid sid;
        const wchar_t* domain;
        const wchar_t* name;
    } cases[] = {
        {Sid(0, {0}), L"", L"NULL SID"},
        {Sid(5, {80, 0}), L"NT SERVICE", L"ALL SERVICES"},
        {Sid(5, {113}), L"NT AUTHORITY", L"Local account"},
        {Sid(5, {114}), L"NT AUTHORITY", L"Local account and member of Administrators group"},
        {Sid(5, {33}), L"NT AUTHORITY", L"WRITE RESTRICTED"},
        {Sid(15, {2, 1}), L"APPLICATION PACKAGE AUTHORITY", L"ALL APPLICATION PACKAGES"},
        {Sid(15, {2, 2}), L"APPLICATION PACKAGE AUTHORITY", L"ALL RESTRICTED APPLICATION PACKAGES"},
        {Sid(5, {80, 956008885, 3418522649, 1831038044, 1853292631, 2271478464}), L"NT SERVICE",
         L"TrustedInstaller"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = c.sid.bytes();
        WCHAR name[64], domain[64];
        DWORD name_size = 64, domain_size = 64;
        SID_NAME_USE use{};
        ASSERT_TRUE(
            LookupAccountSidW(nullptr, (PSID)bytes.data(), name, &name_size, domain, &domain_size, &use));
        EXPECT_STREQ(name, c.name);
        EXPECT_STREQ(domain, c.domain);
        EXPECT_EQ(use, SidTypeWellKnownGroup);

        const std::wstring qualified = *c.domain ? std::wstring(c.domain) + L"\\" + c.name : c.name;
        BYTE sid[SECURITY_MAX_SID_SIZE];
        DWORD sid_size = sizeof sid;
        domain_size = 64;
        ASSERT_TRUE(
            LookupAccountNameW(nullptr, qualified.c_str(), sid, &sid_size, domain, &domain_size, &use));
        EXPECT_EQ(Sid::from_bytes(sid, sid_size), c.sid);
        EXPECT_STREQ(domain, c.domain);
    }
}

TEST_F(LsaApiTest, LookupAccountNameSizesThenFills) {
    DWORD sid_size = 0, domain_size = 0;
    SID_NAME_USE use{};
    EXPECT_FALSE(LookupAccountNameW(nullptr, L"user", nullptr, &sid_size, nullptr, &domain_size, &use));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(sid_size, 28u);  // five sub-authorities
    EXPECT_EQ(domain_size, 12u);
    std::vector<BYTE> sid(sid_size);
    std::wstring domain(domain_size, L'x');
    ASSERT_TRUE(LookupAccountNameW(nullptr, L"WORKSTATION\\USER", sid.data(), &sid_size, domain.data(),
                                   &domain_size, &use));
    EXPECT_EQ(Sid::from_bytes(sid.data(), sid.size())->str(), L"S-1-5-21-111-222-333-1001");
    EXPECT_STREQ(domain.c_str(), L"WORKSTATION");
    EXPECT_EQ(domain_size, 11u);
    EXPECT_EQ(sid_size, 28u);
    EXPECT_EQ(use, SidTypeUser);
}

TEST_F(LsaApiTest, LookupAccountNameErrors) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    WCHAR domain[64];
    const struct {
        const wchar_t* system_name;
        const wchar_t* name;
        DWORD sid_size;
        DWORD error;
    } cases[] = {
        {nullptr, L"nobody", sizeof sid, ERROR_NONE_MAPPED},
        {L"SERVER", L"user", sizeof sid, RPC_S_SERVER_UNAVAILABLE},
        {nullptr, L"user", 27, ERROR_INSUFFICIENT_BUFFER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : L"(null)");
        DWORD sid_size = c.sid_size, domain_size = 64;
        SID_NAME_USE use{};
        EXPECT_FALSE(LookupAccountNameW(c.system_name, c.name, sid, &sid_size, domain, &domain_size, &use));
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST_F(LsaApiTest, LookupAccountNameKnowsTheServiceAccountsAndTheComputersDomain) {
    const struct {
        const wchar_t* name;
        const wchar_t* sid;
        const wchar_t* domain;
        SID_NAME_USE use;
    } cases[] = {
        {L"LocalService", L"S-1-5-19", L"NT AUTHORITY", SidTypeWellKnownGroup},
        {L"localservice", L"S-1-5-19", L"NT AUTHORITY", SidTypeWellKnownGroup},
        {L"NT AUTHORITY\\LocalService", L"S-1-5-19", L"NT AUTHORITY", SidTypeWellKnownGroup},
        {L"nt authority\\LOCALSERVICE", L"S-1-5-19", L"NT AUTHORITY", SidTypeWellKnownGroup},
        {L"LOCAL SERVICE", L"S-1-5-19", L"NT AUTHORITY", SidTypeWellKnownGroup},
        {L"NetworkService", L"S-1-5-20", L"NT AUTHORITY", SidTypeWellKnownGroup},
        {L"NT AUTHORITY\\networkservice", L"S-1-5-20", L"NT AUTHORITY", SidTypeWellKnownGroup},
        {L"NT AUTHORITY\\NETWORK SERVICE", L"S-1-5-20", L"NT AUTHORITY", SidTypeWellKnownGroup},
        {nullptr, L"S-1-5-21-111-222-333", L"WORKSTATION", SidTypeDomain},
        {L"", L"S-1-5-21-111-222-333", L"WORKSTATION", SidTypeDomain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : L"(null)");
        BYTE sid[SECURITY_MAX_SID_SIZE];
        WCHAR domain[64];
        DWORD sid_size = sizeof sid, domain_size = 64;
        SID_NAME_USE use{};
        ASSERT_TRUE(LookupAccountNameW(nullptr, c.name, sid, &sid_size, domain, &domain_size, &use));
        EXPECT_EQ(Sid::from_bytes(sid, sid_size)->str(), c.sid);
        EXPECT_STREQ(domain, c.domain);
        EXPECT_EQ(use, c.use);
    }
    // Only the authority the service accounts belong to.
    BYTE sid[SECURITY_MAX_SID_SIZE];
    WCHAR domain[64];
    DWORD sid_size = sizeof sid, domain_size = 64;
    SID_NAME_USE use{};
    EXPECT_FALSE(LookupAccountNameW(nullptr, L"BUILTIN\\LocalService", sid, &sid_size, domain, &domain_size, &use));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NONE_MAPPED);
}

TEST_F(LsaApiTest, GetUserNameFollowsImpersonation) {
    DWORD size = 0;
    EXPECT_FALSE(GetUserNameW(nullptr, &size));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 5u);
    WCHAR name[16];
    size = 4;
    EXPECT_FALSE(GetUserNameW(name, &size));
    EXPECT_EQ(size, 5u);
    ASSERT_TRUE(GetUserNameW(name, &size));
    EXPECT_STREQ(name, L"user");
    EXPECT_EQ(size, 5u);  // characters copied, terminator included

    kernel::current_thread()->set_impersonation(token_of(Sid(5, {21, 111, 222, 333, 1002})));
    size = 16;
    ASSERT_TRUE(GetUserNameW(name, &size));
    EXPECT_STREQ(name, L"other");
    kernel::current_thread()->set_impersonation(token_of(Sid(5, {18})));
    size = 16;
    ASSERT_TRUE(GetUserNameW(name, &size));
    EXPECT_STREQ(name, L"SYSTEM");
}

TEST_F(LsaApiTest, GetUserNameOfAnUnnamedUser) {
    kernel::current_process()->primary = token_of(Sid(5, {21, 9, 9, 9, 1}));
    WCHAR name[16];
    DWORD size = 16;
    EXPECT_FALSE(GetUserNameW(name, &size));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NONE_MAPPED);
}

TEST_F(LsaApiTest, LookupPrivilegeValue) {
    LUID luid{};
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, SE_SECURITY_NAME, &luid));
    EXPECT_EQ(luid.LowPart, 8u);
    EXPECT_EQ(luid.HighPart, 0);
    EXPECT_FALSE(LookupPrivilegeValueW(nullptr, L"SeNothingPrivilege", &luid));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_SUCH_PRIVILEGE);
    EXPECT_FALSE(LookupPrivilegeValueW(L"\\\\SERVER", SE_SECURITY_NAME, &luid));
    EXPECT_EQ(GetLastError(), (DWORD)RPC_S_SERVER_UNAVAILABLE);
    EXPECT_FALSE(LookupPrivilegeValueW(nullptr, nullptr, &luid));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_SUCH_PRIVILEGE);
}

TEST_F(LsaApiTest, LookupPrivilegeNameSizesThenFills) {
    LUID luid{23, 0};
    DWORD size = 0;
    EXPECT_FALSE(LookupPrivilegeNameW(nullptr, &luid, nullptr, &size));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 24u);  // "SeChangeNotifyPrivilege" and its terminator
    std::wstring name(size, L'x');
    size = 23;
    EXPECT_FALSE(LookupPrivilegeNameW(nullptr, &luid, name.data(), &size));
    EXPECT_EQ(size, 24u);
    ASSERT_TRUE(LookupPrivilegeNameW(nullptr, &luid, name.data(), &size));
    EXPECT_STREQ(name.c_str(), L"SeChangeNotifyPrivilege");
    EXPECT_EQ(size, 23u);

    LUID unknown{99, 0};
    size = 64;
    WCHAR buffer[64];
    EXPECT_FALSE(LookupPrivilegeNameW(nullptr, &unknown, buffer, &size));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_SUCH_PRIVILEGE);
}

}  // namespace
}  // namespace winsim
