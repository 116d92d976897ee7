// Threads putting, getting, copying and locking one array at once, under ThreadSanitizer too.
#include "winsim_testing.h"

#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(SafeArrayThreads, ThreadsShareAnArrayAndLeaveItWhole) {
    winsim::testing::Machine machine("[logon]\nuser = \"SYSTEM\"\n");
    constexpr LONG kElements = 64;
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, kElements);
    ASSERT_NE(array, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([array, t] {
            for (int round = 0; round < 200; ++round) {
                LONG at = (round * 7 + t) % kElements;
                VARIANT v;
                VariantInit(&v);
                v.vt = VT_BSTR;
                v.bstrVal = SysAllocString(L"shared");
                EXPECT_EQ(SafeArrayPutElement(array, &at, &v), S_OK);
                VariantClear(&v);
                EXPECT_EQ(SafeArrayGetElement(array, &at, &v), S_OK);
                EXPECT_EQ(v.vt, VT_BSTR);
                VariantClear(&v);
                EXPECT_EQ(SafeArrayLock(array), S_OK);
                EXPECT_EQ(SafeArrayUnlock(array), S_OK);
                SAFEARRAY* copy = nullptr;
                if (round % 50 == 0) {
                    EXPECT_EQ(SafeArrayCopy(array, &copy), S_OK);
                    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
                }
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(array->cLocks, 0u);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
    EXPECT_EQ(winsim::testing::live_resources(), std::vector<std::string>{});
}

}  // namespace
