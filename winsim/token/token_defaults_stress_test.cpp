// A shared token's defaults and integrity level changed while other threads make objects from
// them, read them, check access with it and copy the token; and kernel mutexes and semaphores
// handed between threads. Run under
// ThreadSanitizer by ./dev test as well.
#include "winsim/token/test_profiles.h"

#include <sddl.h>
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
constexpr int kRounds = 100;

const wchar_t* const kDacls[] = {L"D:(A;;GA;;;WD)", L"D:(A;;GR;;;BU)"};
const wchar_t* const kEventDacls[] = {L"D:(A;;0x1f0003;;;WD)", L"D:(A;;CCRC;;;BU)"};

bool set_default_dacl(HANDLE token, int which) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kDacls[which], SDDL_REVISION_1, &sd, nullptr))
        return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    TOKEN_DEFAULT_DACL record{dacl};
    const bool ok = SetTokenInformation(token, TokenDefaultDacl, &record, sizeof record) != FALSE;
    LocalFree(sd);
    return ok;
}

// A new event's DACL is wholly one of the two defaults.
bool event_takes_a_whole_default() {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!event) return false;
    std::vector<BYTE> buffer(512);
    DWORD needed = 0;
    bool ok = GetKernelObjectSecurity(event, DACL_SECURITY_INFORMATION, buffer.data(),
                                      static_cast<DWORD>(buffer.size()), &needed) != FALSE;
    LPWSTR text = nullptr;
    ok = ok && ConvertSecurityDescriptorToStringSecurityDescriptorW(
                   buffer.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr);
    if (ok) {
        const std::wstring dacl = text;
        ok = dacl == kEventDacls[0] || dacl == kEventDacls[1];
        LocalFree(text);
    }
    return CloseHandle(event) && ok;
}

// Two-call sizing of the default DACL and the primary group while they change.
bool read_defaults(HANDLE token) {
    for (const TOKEN_INFORMATION_CLASS c : {TokenDefaultDacl, TokenPrimaryGroup}) {
        DWORD needed = 0;
        GetTokenInformation(token, c, nullptr, 0, &needed);
        std::vector<BYTE> buffer(needed + 64);  // room for a longer one set in between
        if (!GetTokenInformation(token, c, buffer.data(), static_cast<DWORD>(buffer.size()), &needed))
            return false;
    }
    HANDLE copy = nullptr;
    if (!DuplicateTokenEx(token, TOKEN_QUERY, nullptr, SecurityImpersonation, TokenImpersonation, &copy))
        return false;
    return CloseHandle(copy) != FALSE;
}

class TokenDefaults : public ::testing::Test {
protected:
    testing::Machine machine{token::test::standard_user()};
};

TEST_F(TokenDefaults, ChangeWhileObjectsAreMadeFromThem) {
    HANDLE token = nullptr;
    ASSERT_TRUE(
        OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_DEFAULT | TOKEN_DUPLICATE, &token));
    ASSERT_TRUE(set_default_dacl(token, 0));
    std::vector<BYTE> user(256);
    DWORD length = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &length));
    PSID everyone = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(L"WD", &everyone));
    const PSID groups[] = {reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, everyone};

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                bool ok = true;
                if (t % 2) {
                    TOKEN_PRIMARY_GROUP group{groups[round % 2]};
                    ok = set_default_dacl(token, round % 2) &&
                         SetTokenInformation(token, TokenPrimaryGroup, &group, sizeof group);
                } else {
                    ok = event_takes_a_whole_default() && read_defaults(token);
                }
                if (!ok) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    LocalFree(everyone);
    CloseHandle(token);
}

// The integrity level of a token, by its label's last sub-authority; ~0 when unreadable.
DWORD level_of(HANDLE token) {
    std::vector<BYTE> buffer(128);
    DWORD length = 0;
    if (!GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), static_cast<DWORD>(buffer.size()), &length))
        return ~DWORD{0};
    PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
    return *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1);
}

// The one label TokenGroups lists, else ~0 (none, or more than one).
DWORD label_in_groups(HANDLE token) {
    DWORD needed = 0;
    GetTokenInformation(token, TokenGroups, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed + 256);
    if (!GetTokenInformation(token, TokenGroups, buffer.data(), static_cast<DWORD>(buffer.size()), &needed))
        return ~DWORD{0};
    const auto* groups = reinterpret_cast<TOKEN_GROUPS*>(buffer.data());
    DWORD found = ~DWORD{0}, labels = 0;
    for (DWORD i = 0; i < groups->GroupCount; ++i) {
        if (!(groups->Groups[i].Attributes & SE_GROUP_INTEGRITY)) continue;
        ++labels;
        found = *GetSidSubAuthority(groups->Groups[i].Sid, 0);
    }
    return labels == 1 ? found : ~DWORD{0};
}

// Whether the client may write an object labelled medium with no-write-up.
bool may_write_medium_object(HANDLE client, PSECURITY_DESCRIPTOR sd) {
    GENERIC_MAPPING mapping{1, 2, 4, 7};
    PRIVILEGE_SET privileges{};
    DWORD length = sizeof privileges, granted = 0;
    BOOL status = FALSE;
    return AccessCheck(sd, client, 2, &mapping, &privileges, &length, &granted, &status) && status;
}

// One whole state: a level of the two, the groups' label the same, and the access check of a
// frozen copy agreeing with the copy's own level.
bool sees_a_whole_level(HANDLE client, PSECURITY_DESCRIPTOR sd) {
    const DWORD level = level_of(client);
    const DWORD listed = label_in_groups(client);
    const auto known = [](DWORD l) { return l == SECURITY_MANDATORY_LOW_RID || l == SECURITY_MANDATORY_MEDIUM_RID; };
    if (!known(level) || !known(listed)) return false;
    may_write_medium_object(client, sd);  // reads the shared token while it changes
    HANDLE copy = nullptr;
    if (!DuplicateTokenEx(client, TOKEN_QUERY, nullptr, SecurityImpersonation, TokenImpersonation, &copy))
        return false;
    const DWORD copied = level_of(copy);
    const bool agrees =
        known(copied) && label_in_groups(copy) == copied &&
        may_write_medium_object(copy, sd) == (copied == SECURITY_MANDATORY_MEDIUM_RID);
    return CloseHandle(copy) && agrees;
}

TEST(TokenIntegrityLevel, ChangesWholeWhileOtherThreadsCheckAndCopy) {
    testing::Machine machine{token::test::local_system()};
    HANDLE process = nullptr, client = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE, &process));
    ASSERT_TRUE(DuplicateTokenEx(process, TOKEN_QUERY | TOKEN_ADJUST_DEFAULT | TOKEN_DUPLICATE, nullptr,
                                 SecurityImpersonation, TokenImpersonation, &client));
    CloseHandle(process);
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAG:BAD:(A;;0x7;;;WD)S:(ML;;NW;;;ME)",
                                                                     SDDL_REVISION_1, &sd, nullptr));
    PSID levels[2] = {};
    ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-16-4096", &levels[0]));
    ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-16-8192", &levels[1]));
    TOKEN_MANDATORY_LABEL medium{{levels[1], SE_GROUP_INTEGRITY}};
    ASSERT_TRUE(SetTokenInformation(client, TokenIntegrityLevel, &medium, sizeof medium));

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                bool ok = true;
                if (t % 2) {
                    // Raising back needs SeTcbPrivilege, which SYSTEM's token holds enabled.
                    TOKEN_MANDATORY_LABEL label{{levels[round % 2], SE_GROUP_INTEGRITY}};
                    ok = SetTokenInformation(client, TokenIntegrityLevel, &label, sizeof label) != FALSE;
                } else {
                    ok = sees_a_whole_level(client, sd);
                }
                if (!ok) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    LocalFree(levels[0]);
    LocalFree(levels[1]);
    LocalFree(sd);
    CloseHandle(client);
}

struct Shared {
    HANDLE mutex;
    HANDLE semaphore;
    long counter = 0;  // guarded by the kernel mutex alone
};

DWORD WINAPI contend(LPVOID argument) {
    auto* shared = static_cast<Shared*>(argument);
    DWORD failures = 0;
    for (int round = 0; round < kRounds; ++round) {
        HANDLE both[] = {shared->mutex, shared->semaphore};
        const DWORD waited = round % 2 ? WaitForSingleObject(shared->mutex, INFINITE)
                                       : WaitForMultipleObjects(2, both, TRUE, INFINITE);
        if (waited != WAIT_OBJECT_0) ++failures;
        ++shared->counter;
        if (!ReleaseMutex(shared->mutex)) ++failures;
        if (round % 2 == 0 && !ReleaseSemaphore(shared->semaphore, 1, nullptr)) ++failures;
    }
    return failures;
}

TEST_F(TokenDefaults, KernelMutexesHandOverBetweenThreads) {
    Shared shared{CreateMutexW(nullptr, FALSE, nullptr), CreateSemaphoreW(nullptr, 2, 2, nullptr)};
    ASSERT_TRUE(shared.mutex && shared.semaphore);
    HANDLE threads[kThreads];
    for (auto& thread : threads) {
        thread = CreateThread(nullptr, 0, contend, &shared, 0, nullptr);
        ASSERT_NE(thread, nullptr);
    }
    ASSERT_EQ(WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE), WAIT_OBJECT_0);
    for (HANDLE thread : threads) {
        DWORD failures = 1;
        EXPECT_TRUE(GetExitCodeThread(thread, &failures));
        EXPECT_EQ(failures, 0u);
        CloseHandle(thread);
    }
    EXPECT_EQ(shared.counter, long{kThreads} * kRounds);
    CloseHandle(shared.mutex);
    CloseHandle(shared.semaphore);
}

}  // namespace
}  // namespace winsim
