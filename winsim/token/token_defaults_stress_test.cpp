// A shared token's defaults changed while other threads make objects from them, read them and
// copy the token; and kernel mutexes and semaphores handed between threads. Run under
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
