#include "winsim/kernel/utf8.h"

#include <gtest/gtest.h>

namespace {

using winsim::kernel::narrow;
using winsim::kernel::widen;

TEST(Utf8Test, WidensAndNarrowsBackExactly) {
    for (const char* text :
         {"", "plain", "caf\xC3\xA9", "\xE2\x82\xAC 5", "\xF0\x9F\x94\x92 lock", "G:\\QXTemp"}) {
        EXPECT_EQ(narrow(widen(text)), text) << text;
    }
    EXPECT_EQ(widen("caf\xC3\xA9"), L"caf\u00e9");
    EXPECT_EQ(widen("\xF0\x9F\x94\x92"), std::wstring(1, static_cast<wchar_t>(0x1F512)));
}

TEST(Utf8Test, IllFormedBytesBecomeReplacementCharacters) {
    const struct {
        const char* bytes;
        const wchar_t* wide;
    } cases[] = {
        {"a\xFF"
         "b",
         L"a\uFFFDb"},
        {"\xC0\xAF", L"\uFFFD"},          // overlong '/'
        {"\xED\xA0\x80", L"\uFFFD"},      // a surrogate
        {"\xF4\x90\x80\x80", L"\uFFFD"},  // past U+10FFFF
        {"x\xE2\x82", L"x\uFFFD"},        // cut short
    };
    for (const auto& c : cases) EXPECT_EQ(widen(c.bytes), c.wide) << c.bytes;
}

}  // namespace
