// Threads loading, looking up and freeing the same modules at once: each reference counted
// once, every look-up answered whole. Run under ThreadSanitizer by ./dev test as well.
#include "winsim/kernel/modules.h"
#include "winsim_testing.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(ModulesStress, ReferencesFromManyThreadsBalance) {
    winsim::testing::Machine machine(winsim::testing::workstation_profile());
    const HMODULE advapi32 = GetModuleHandleW(L"advapi32.dll");
    ASSERT_NE(advapi32, nullptr);
    const FARPROC expected = GetProcAddress(advapi32, "CreateWellKnownSid");
    ASSERT_NE(expected, nullptr);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                const HMODULE module = t % 2 ? LoadLibraryW(L"advapi32") : nullptr;
                HMODULE held = nullptr;
                if (!module && !GetModuleHandleExW(0, L"ADVAPI32.DLL", &held)) ++wrong;
                const HMODULE used = module ? module : held;
                if (used != advapi32 || GetProcAddress(used, "CreateWellKnownSid") != expected) ++wrong;
                WCHAR name[MAX_PATH];
                if (GetModuleFileNameW(used, name, MAX_PATH) != 32) ++wrong;
                if (!FreeLibrary(used)) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(winsim::modules::references(advapi32), 0u);
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

}  // namespace
