#include "winsim/lsa/text.h"

#include <gtest/gtest.h>

namespace winsim::lsa {
namespace {

TEST(Widen, DecodesUtf8AndMarksWhatIsNot) {
    const struct {
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"user", L"user"},
        {"", L""},
        {"J\xC3\xBCrgen", L"J\u00FCrgen"},
        {"\xE2\x82\xAC", L"\u20AC"},
        {"\xF0\x9F\x98\x80", std::wstring(1, static_cast<wchar_t>(0x1F600))},
        {"a\xFFz", L"a\uFFFDz"},                  // not a lead byte
        {"a\xC3", L"a\uFFFD"},                    // cut short at the end
        {"\xC0\xAF", L"\uFFFD\uFFFD"},            // overlong
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},  // a surrogate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(widen(c.utf8), c.wide) << c.utf8;
    }
}

TEST(EqualNames, IgnoreCaseOnly) {
    EXPECT_TRUE(equal_names(L"Administrators", L"ADMINISTRATORS"));
    EXPECT_FALSE(equal_names(L"Administrators", L"Administrator"));
    EXPECT_FALSE(equal_names(L"user ", L"user"));
}

}  // namespace
}  // namespace winsim::lsa
