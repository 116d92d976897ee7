// The generic-text names without UNICODE, as a program built for the ANSI code page has them:
// TCHAR is char, TEXT() and _T() are narrow, and the neutral function names are the A forms.
#undef UNICODE
#undef _UNICODE
#include <windows.h>
#include <tchar.h>

#include <gtest/gtest.h>

#include <type_traits>

namespace {

TEST(GenericText, NamesTakeTheirNarrowMeaningWithoutUnicode) {
    static_assert(std::is_same_v<TCHAR, char> && std::is_same_v<_TCHAR, char>);
    static_assert(std::is_same_v<decltype(TEXT("x")), const char(&)[2]>);
    static_assert(std::is_same_v<decltype(_T("x")), const char(&)[2]>);
    static_assert(std::is_same_v<LPCTSTR, LPCSTR> && std::is_same_v<LPTSTR, LPSTR>);

    const TCHAR* text = _T("abc");
    EXPECT_EQ(_tcslen(text), 3u);
    TCHAR copy[8];
    _tcscpy(copy, text);
    _tcscat(copy, _T("de"));
    EXPECT_EQ(_tcscmp(copy, _T("abcde")), 0);
    EXPECT_EQ(_tcsicmp(copy, _T("ABCDE")), 0);
    EXPECT_EQ(_tcsrchr(copy, _T('e')), copy + 4);
    EXPECT_EQ(_totupper(_T('q')), _T('Q'));
    EXPECT_EQ(_ttoi(_T("42")), 42);

    TCHAR line[16];
    EXPECT_EQ(_stprintf_s(line, 16, _T("%s-%d"), _T("ab"), 7), 4);
    EXPECT_STREQ(line, "ab-7");

    // The neutral names take TCHAR text, so they are the ANSI forms.
    TCHAR name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    ASSERT_TRUE(GetComputerName(name, &size)) << GetLastError();
    EXPECT_EQ(_tcslen(name), size);
    EXPECT_NE(GetFileAttributes(TEXT("C:\\")), INVALID_FILE_ATTRIBUTES);

    // Privilege names are generic text too, so they reach the ANSI look-up as they stand.
    static_assert(std::is_same_v<decltype(SE_DEBUG_NAME), const char(&)[17]>);
    LUID luid{};
    EXPECT_TRUE(LookupPrivilegeValue(nullptr, SE_CHANGE_NOTIFY_NAME, &luid)) << GetLastError();
    EXPECT_EQ(luid.LowPart, 23u);
}

}  // namespace
