// The generic-text names under UNICODE, as a Windows program of this kind uses them. Apart from
// strsafe.h, which marks the unbounded ones deprecated.
#include <windows.h>
#include <tchar.h>

#include <gtest/gtest.h>

namespace {

TEST(GenericText, NamesTakeTheirWideMeaning) {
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
