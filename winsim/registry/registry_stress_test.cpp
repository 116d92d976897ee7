// Threads making keys and values at once, and reading them, under ThreadSanitizer too.
#include "winsim_testing.h"

#include <windows.h>
#include <winreg.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

DWORD read_dword(HKEY base, const wchar_t* path, const wchar_t* name) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(base, path, 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
    DWORD value = 0, size = sizeof value;
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    return value;
}

void write_dword(HKEY base, const wchar_t* path, const wchar_t* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(base, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST(RegistryThreads, ThreadsChangingKeysAtOnceLoseNothing) {
    winsim::testing::Machine machine(winsim::testing::workstation_profile());
    constexpr int kThreads = 4, kKeys = 15;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int k = 0; k < kKeys; ++k) {
                const std::wstring path = L"Software\\Busy\\T" + std::to_wstring(t) + L"K" + std::to_wstring(k);
                write_dword(HKEY_CURRENT_USER, path.c_str(), L"n", static_cast<DWORD>(t * 100 + k));
                EXPECT_EQ(read_dword(HKEY_CURRENT_USER, path.c_str(), L"n"), static_cast<DWORD>(t * 100 + k));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    HKEY busy = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Busy", 0, KEY_READ, &busy), ERROR_SUCCESS);
    DWORD count = 0;
    WCHAR name[32];
    for (DWORD length = 32; RegEnumKeyExW(busy, count, name, &length, nullptr, nullptr, nullptr, nullptr) ==
                            ERROR_SUCCESS;
         length = 32)
        ++count;
    RegCloseKey(busy);
    EXPECT_EQ(count, DWORD{kThreads * kKeys});
    EXPECT_EQ(read_dword(HKEY_CURRENT_USER, L"Software\\Busy\\T3K14", L"n"), 314u);
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

}  // namespace
