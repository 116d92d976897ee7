// The generic-text names under UNICODE, as a Windows program of this kind uses them. Apart from
// strsafe.h, which marks the unbounded ones deprecated. tchar_narrow_windows_test.cpp has them
// without UNICODE.
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#include <windows.h>
#include <tchar.h>

#include <gtest/gtest.h>

#include <type_traits>

namespace {

TEST(GenericText, NamesTakeTheirWideMeaning) {
    static_assert(std::is_same_v<TCHAR, WCHAR> && std::is_same_v<_TCHAR, WCHAR>);
    static_assert(std::is_same_v<decltype(TEXT("x")), const wchar_t(&)[2]>);
    static_assert(std::is_same_v<LPCTSTR, LPCWSTR>);
    const TCHAR* text = _T("abc");
    EXPECT_EQ(_tcslen(text), 3u);
    TCHAR copy[8];
    _tcscpy(copy, text);
    _tcscat(copy, _T("de"));
    EXPECT_EQ(_tcscmp(copy, _T("abcde")), 0);
    EXPECT_EQ(_tcsicmp(copy, _T("ABCDE")), 0);
    EXPECT_EQ(_tcschr(copy, _T('c')), copy + 2);
    EXPECT_EQ(_ttoi(_T("42")), 42);
}

}  // namespace
