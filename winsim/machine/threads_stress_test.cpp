// Many threads calling winsim at once, as a Windows program's threads may: every exported
// function is safe to call from any thread. Run under ThreadSanitizer by ./dev test as well.
#include "winsim/kernel/faults.h"
#include "winsim/kernel/resources.h"
#include "winsim/lsa/accounts.h"
#include "winsim/token/test_profiles.h"

#include <sddl.h>
#include <winsafer.h>
#include <winsim_testing.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace winsim {
namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 150;

GENERIC_MAPPING object_mapping() {
    return {0x1, 0x2, 0x4, 0xF};  // read, write, execute, all
}

LUID privilege(const wchar_t* name) {
    LUID luid{};
    LookupPrivilegeValueW(nullptr, name, &luid);
    return luid;
}

// Switches one privilege of the shared token and hands back whether it was on before.
bool set_privilege(HANDLE token, LUID luid, bool on) {
    TOKEN_PRIVILEGES request{1, {{luid, on ? static_cast<DWORD>(SE_PRIVILEGE_ENABLED) : 0u}}};
    TOKEN_PRIVILEGES previous{};
    DWORD length = 0;
    if (!AdjustTokenPrivileges(token, FALSE, &request, sizeof previous, &previous, &length)) return false;
    return GetLastError() == ERROR_SUCCESS;
}

// Two-call sizing of the privilege list, while other threads change the same token.
bool read_privileges(HANDLE token) {
    DWORD needed = 0;
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &needed);
    std::vector<DWORD> buffer(needed / sizeof(DWORD) + 1);
    if (!GetTokenInformation(token, TokenPrivileges, buffer.data(), needed, &needed)) return false;
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    return privileges->PrivilegeCount == 5;
}

// An access check under a thread's own impersonation of the process token.
bool check_access(HANDLE process_token, const wchar_t* sddl, DWORD desired) {
    HANDLE client = nullptr;
    if (!DuplicateToken(process_token, SecurityImpersonation, &client)) return false;
    bool ok = ImpersonateLoggedOnUser(client) != FALSE;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ok = ok &&
         ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr);
    HANDLE thread_token = nullptr;
    ok = ok && OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &thread_token);
    GENERIC_MAPPING mapping = object_mapping();
    DWORD access = desired;
    MapGenericMask(&access, &mapping);
    PRIVILEGE_SET privileges{};
    DWORD privileges_length = sizeof privileges;
    DWORD granted = 0;
    BOOL status = FALSE;
    ok = ok &&
         AccessCheck(descriptor, thread_token, access, &mapping, &privileges, &privileges_length, &granted,
                     &status) &&
         status;
    BOOL member = FALSE;
    PSID users = nullptr;
    ok = ok && ConvertStringSidToSidW(L"BU", &users) && CheckTokenMembership(nullptr, users, &member) &&
         member;
    LocalFree(users);
    if (thread_token) CloseHandle(thread_token);
    LocalFree(descriptor);
    RevertToSelf();
    CloseHandle(client);
    return ok;
}

bool private_security_round(HANDLE process_token) {
    PSECURITY_DESCRIPTOR creator = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x9;;;WD)", SDDL_REVISION_1, &creator,
                                                              nullptr)) {
        return false;
    }
    GENERIC_MAPPING mapping = object_mapping();
    PSECURITY_DESCRIPTOR object = nullptr;
    bool ok = CreatePrivateObjectSecurity(nullptr, creator, &object, FALSE, process_token, &mapping);
    LPWSTR text = nullptr;
    ok = ok && ConvertSecurityDescriptorToStringSecurityDescriptorW(
                   object, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr);
    ok = ok && std::wstring(text) == L"D:(A;;CCSW;;;WD)";
    LocalFree(text);
    if (object) ok = DestroyPrivateObjectSecurity(&object) && ok;
    LocalFree(creator);
    return ok;
}

// The process user's name and SID text, through the account database.
bool lookup_round() {
    PSID alice = nullptr;
    if (!ConvertStringSidToSidW(L"S-1-5-21-111-222-333-1001", &alice)) return false;
    wchar_t name[64], domain[64];
    DWORD name_length = 64, domain_length = 64;
    SID_NAME_USE use{};
    bool ok = LookupAccountSidW(nullptr, alice, name, &name_length, domain, &domain_length, &use) &&
              std::wstring(name) == L"alice";
    LPWSTR text = nullptr;
    ok = ok && ConvertSidToStringSidW(alice, &text) && std::wstring(text) == L"S-1-5-21-111-222-333-1001";
    LocalFree(text);
    LocalFree(alice);
    return ok;
}

// Tokens computed from the shared one while other threads change its privileges.
bool derived_tokens_round(HANDLE process_token) {
    SAFER_LEVEL_HANDLE level = nullptr;
    if (!SaferCreateLevel(SAFER_SCOPEID_USER, SAFER_LEVELID_UNTRUSTED, SAFER_LEVEL_OPEN, &level, nullptr))
        return false;
    HANDLE untrusted = nullptr;
    bool ok = SaferComputeTokenFromLevel(level, process_token, &untrusted, 0, nullptr);
    ok = SaferCloseLevel(level) && ok;
    HANDLE restricted = nullptr;
    ok = ok && CreateRestrictedToken(process_token, DISABLE_MAX_PRIVILEGE, 0, nullptr, 0, nullptr, 0, nullptr,
                                     &restricted);
    if (untrusted) ok = CloseHandle(untrusted) && ok;
    if (restricted) ok = CloseHandle(restricted) && ok;
    return ok;
}

class Threads : public ::testing::Test {
protected:
    testing::Machine machine{token::test::standard_user()};
};

TEST_F(Threads, TokensHandlesDescriptorsAndChecksAtOnce) {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES | TOKEN_DUPLICATE,
                                 &token));
    const LUID shutdown = privilege(L"SeShutdownPrivilege");
    const LUID undock = privilege(L"SeUndockPrivilege");
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const LUID mine = t % 2 ? shutdown : undock;
            for (int round = 0; round < kRounds; ++round) {
                const bool ok = set_privilege(token, mine, round % 2 == 0) && read_privileges(token) &&
                                check_access(token, L"O:BAG:BAD:(A;;0x1;;;BU)", GENERIC_READ) &&
                                private_security_round(token) && lookup_round() &&
                                derived_tokens_round(token);
                if (!ok) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);

    // Each privilege ends as its threads' last rounds left it: off.
    DWORD needed = 0;
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &needed);
    std::vector<DWORD> buffer(needed / sizeof(DWORD) + 1);
    ASSERT_TRUE(GetTokenInformation(token, TokenPrivileges, buffer.data(), needed, &needed));
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
        const LUID luid = privileges->Privileges[i].Luid;
        if (luid.LowPart == shutdown.LowPart || luid.LowPart == undock.LowPart) {
            EXPECT_EQ(privileges->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED, 0u);
        }
    }
    CloseHandle(token);
    EXPECT_EQ(testing::live_resources(), std::vector<std::string>{});
}

// Look-ups racing installs of other databases each answer wholly from one of them: the
// computer, the account's name and its domain come from the same database.
TEST_F(Threads, AccountLookupsStayWholeWhileDatabasesAreInstalled) {
    const security::Sid domain(5, {21, 111, 222, 333});
    const auto database = [&](const wchar_t* computer, const wchar_t* user) {
        return lsa::AccountDatabase(computer, domain, {{.name = user, .rid = 1001, .member_of = {L"Users"}}});
    };
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread installer([&] {
        for (int round = 0; round < kRounds * 4; ++round)
            lsa::install(round % 2 ? database(L"ALPHA", L"alice") : database(L"BETA", L"bob"));
        done = true;
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < kThreads; ++t) {
        readers.emplace_back([&] {
            PSID sid = nullptr;
            ConvertStringSidToSidW(L"S-1-5-21-111-222-333-1001", &sid);
            while (!done) {
                wchar_t name[64], domain_name[64];
                DWORD name_length = 64, domain_length = 64;
                SID_NAME_USE use{};
                if (LookupAccountSidW(nullptr, sid, name, &name_length, domain_name, &domain_length, &use)) {
                    const std::wstring pair = std::wstring(domain_name) + L"\\" + name;
                    if (pair != L"WORKSTATION\\alice" && pair != L"ALPHA\\alice" && pair != L"BETA\\bob")
                        ++failures;
                } else {
                    ++failures;
                }
                const auto held = lsa::installed_accounts();
                const auto& users = held->users();
                if (users.empty() || users.back().account.domain != held->computer() ||
                    held->member_of(users.back().account) != std::vector<std::wstring>{L"Users"})
                    ++failures;
            }
            LocalFree(sid);
        });
    }
    installer.join();
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(failures, 0);
}

// Freeing one block or closing one handle from many threads at once succeeds exactly once.
TEST_F(Threads, OneReleaseWinsWhenManyRace) {
    for (int round = 0; round < 50; ++round) {
        HLOCAL block = LocalAlloc(LMEM_FIXED, 16);
        HANDLE token = nullptr;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
        std::atomic<int> freed{0}, closed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                if (LocalFree(block) == nullptr) ++freed;
                if (CloseHandle(token)) ++closed;
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(freed, 1);
        EXPECT_EQ(closed, 1);
    }
    EXPECT_EQ(testing::live_resources(), std::vector<std::string>{});
}

// Calls are counted without a lock: each racing call still gets a number of its own, so the
// n-th call and no other fails, and installs racing the calls leave every call whole.
TEST_F(Threads, CallCountsAndNthCallFaultsHoldUnderRacingCalls) {
    constexpr int kCalls = 300;
    const auto run = [](auto body) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) threads.emplace_back(body);
        for (auto& thread : threads) thread.join();
    };
    const auto alloc_and_free = [] {
        void* block = LocalAlloc(LMEM_FIXED, 8);
        if (block) LocalFree(block);
        return block != nullptr;
    };

    faults::install({{"LocalAlloc", kThreads * kCalls / 2, ERROR_OUTOFMEMORY}});
    std::atomic<int> failed{0};
    run([&] {
        for (int i = 0; i < kCalls; ++i) failed += !alloc_and_free();
    });
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(faults::calls("LocalAlloc"), static_cast<uint32_t>(kThreads * kCalls));
    EXPECT_EQ(faults::calls("LocalFree"), static_cast<uint32_t>(kThreads * kCalls - 1));

    // The armed fault is never reached: it only sends the calls past the lock now and then.
    std::atomic<bool> done{false};
    std::thread installer([&] {
        while (!done) {
            faults::install({{"LocalAlloc", 1u << 30, ERROR_OUTOFMEMORY}});
            faults::clear();
        }
    });
    failed = 0;
    run([&] {
        for (int i = 0; i < kCalls; ++i) failed += !alloc_and_free();
    });
    done = true;
    installer.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(testing::live_resources(), std::vector<std::string>{});
}

}  // namespace
}  // namespace winsim
