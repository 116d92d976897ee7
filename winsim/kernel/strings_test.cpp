// What winsim answers where Windows depends on the machine's settings: the ANSI code page is
// UTF-8 here, and heap blocks show in the leak report until freed.
#include "winsim_testing.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AnsiCodePage, IsUtf8BothWays) {
    winsim::testing::Machine machine(winsim::testing::workstation_profile());
    for (UINT code_page : {UINT{CP_ACP}, UINT{CP_OEMCP}, UINT{CP_THREAD_ACP}}) {
        SCOPED_TRACE(code_page);
        WCHAR wide[8] = {};
        ASSERT_EQ(MultiByteToWideChar(code_page, 0, "caf\xC3\xA9", -1, wide, 8), 5);
        EXPECT_STREQ(wide, L"caf\u00E9");
        char narrow[8] = {};
        ASSERT_EQ(WideCharToMultiByte(code_page, 0, wide, -1, narrow, 8, nullptr, nullptr), 6);
        EXPECT_STREQ(narrow, "caf\xC3\xA9");
    }
    SetLastError(0);
    WCHAR wide[8];
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, wide, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(ProcessHeapAccount, BlocksAreLiveUntilFreedAndAForeignPointerIsRefused) {
    winsim::testing::Machine machine(winsim::testing::workstation_profile());
    void* block = HeapAlloc(GetProcessHeap(), 0, 24);
    ASSERT_NE(block, nullptr);
    const auto live = winsim::testing::live_resources();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_NE(live[0].find("heap block"), std::string::npos) << live[0];

    int local = 0;
    SetLastError(0);
    EXPECT_FALSE(HeapFree(GetProcessHeap(), 0, &local));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(HeapSize(GetProcessHeap(), 0, &local), static_cast<SIZE_T>(-1));
    EXPECT_EQ(HeapAlloc(reinterpret_cast<HANDLE>(0x1234), 0, 8), nullptr);

    EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, block));
    EXPECT_FALSE(HeapFree(GetProcessHeap(), 0, block));
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

}  // namespace
