// BSTRs as winsim accounts them: reallocation, the refusal of foreign and freed ones, the
// leak report. Their layout and lengths are in bstr_windows_test.cpp.
#include "winsim/kernel/resources.h"

#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "winsim_testing.h"

namespace winsim {
namespace {

constexpr char kProfile[] = "[logon]\nuser = \"SYSTEM\"\n";

TEST(Bstr, ReallocatesInPlaceOfTheOld) {
    testing::Machine machine(kProfile);
    BSTR b = SysAllocString(L"old");
    EXPECT_EQ(SysReAllocString(&b, L"a longer text"), TRUE);
    EXPECT_EQ(std::wstring(b), L"a longer text");
    EXPECT_EQ(resources::count(resources::Kind::Bstr), 1u);
    EXPECT_EQ(SysReAllocString(nullptr, L"x"), FALSE);
    SysFreeString(b);
    EXPECT_EQ(testing::live_resources(), std::vector<std::string>{});
}

TEST(Bstr, ForeignAndFreedStringsAreRefusedAndRecorded) {
    testing::Machine machine(kProfile);
    BSTR b = SysAllocString(L"once");
    SysFreeString(b);
    SysFreeString(b);  // freed
    OLECHAR foreign[] = L"not a BSTR";
    SysFreeString(foreign);
    EXPECT_EQ(SysStringLen(foreign), 0u);
    BSTR pointer = foreign;
    EXPECT_EQ(SysReAllocString(&pointer, L"x"), FALSE);
    EXPECT_EQ(pointer, foreign);
    EXPECT_EQ(testing::com_misuses().size(), 4u);
}

TEST(Bstr, ALiveStringIsReported) {
    testing::Machine machine(kProfile);
    BSTR b = SysAllocString(L"kept");
    const auto live = testing::live_resources();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].rfind("BSTR 0x", 0), 0u);
    EXPECT_NE(live[0].find("(4 characters)"), std::string::npos);
    SysFreeString(b);
}

}  // namespace
}  // namespace winsim
