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
    EXPECT_EQ(widen("J\xC3\xBCrgen"), L"J\u00FCrgen");
    EXPECT_EQ(widen("\xF0\x9F\x94\x92"), std::wstring(1, static_cast<wchar_t>(0x1F512)));
    EXPECT_EQ(widen("\xF4\x8F\xBF\xBF"), std::wstring(1, static_cast<wchar_t>(0x10FFFF)));
}

// Each maximal ill-formed part is one U+FFFD, and decoding resumes at the byte that broke it.
TEST(Utf8Test, IllFormedPartsBecomeOneReplacementEach) {
    const struct {
        const char* bytes;
        const wchar_t* wide;
    } cases[] = {
        {"a\xFFz", L"a\uFFFDz"},                            // not a lead byte
        {"a\x80z", L"a\uFFFDz"},                            // a lone continuation byte
        {"a\xC3", L"a\uFFFD"},                              // cut short at the end
        {"x\xE2\x82", L"x\uFFFD"},                          // cut short after two of three
        {"\xE2\x82z", L"\uFFFDz"},                          // broken off by an ASCII byte
        {"\xC0\xAF", L"\uFFFD\uFFFD"},                      // overlong '/': C0 starts nothing
        {"\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte form
        {"\xF0\x80\x80\xAF", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // overlong four-byte form
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},            // a surrogate
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(widen(c.bytes), c.wide) << c.bytes;
}

TEST(Utf8Test, NarrowReplacesWhatIsNoCharacter) {
    EXPECT_EQ(narrow(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(narrow(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xEF\xBF\xBD");
}

}  // namespace
