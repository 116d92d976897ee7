// BSTRs through the Windows API alone: the length before the characters, the terminator after,
// and the requests that cannot be met.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

DWORD prefix_of(BSTR b) {
    DWORD bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<const BYTE*>(b) - sizeof(DWORD), sizeof bytes);
    return bytes;
}

TEST(Bstr, HoldsItsByteLengthBeforeAndATerminatorAfter) {
    BSTR b = SysAllocString(L"root\\cimv2");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 10u);
    EXPECT_EQ(SysStringByteLen(b), 10u * sizeof(OLECHAR));
    EXPECT_EQ(prefix_of(b), 10u * sizeof(OLECHAR));
    EXPECT_EQ(b[10], L'\0');
    EXPECT_EQ(std::wstring(b), L"root\\cimv2");
    SysFreeString(b);
}

TEST(Bstr, AllocatesByLengthAndByBytes) {
    struct Case {
        BSTR bstr;
        UINT length, bytes;
    };
    const Case cases[] = {
        {SysAllocStringLen(L"abcdef", 3), 3, 3 * sizeof(OLECHAR)},
        {SysAllocStringLen(nullptr, 4), 4, 4 * sizeof(OLECHAR)},
        {SysAllocStringLen(L"x\0y", 3), 3, 3 * sizeof(OLECHAR)},  // embedded NULs are kept
        {SysAllocString(L""), 0, 0},
        {SysAllocStringByteLen("abcde", 5), 5 / sizeof(OLECHAR), 5},
        {SysAllocStringByteLen(nullptr, 8), 8 / sizeof(OLECHAR), 8},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.bstr, nullptr);
        EXPECT_EQ(SysStringLen(c.bstr), c.length);
        EXPECT_EQ(SysStringByteLen(c.bstr), c.bytes);
        // Whatever the length, a whole zero character follows the bytes.
        OLECHAR after = 1;
        std::memcpy(&after,
                    reinterpret_cast<const BYTE*>(c.bstr) +
                        ((c.bytes + sizeof(OLECHAR) - 1) / sizeof(OLECHAR)) * sizeof(OLECHAR),
                    sizeof after);
        EXPECT_EQ(after, L'\0');
    }
    EXPECT_EQ(std::wstring(cases[0].bstr), L"abc");
    EXPECT_EQ(std::memcmp(cases[4].bstr, "abcde", 5), 0);
    for (const Case& c : cases) SysFreeString(c.bstr);
}

TEST(Bstr, RefusesWhatCannotBeAllocated) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysAllocStringLen(L"", 0x7FFFFFFF), nullptr);
    EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFF), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
}

}  // namespace
