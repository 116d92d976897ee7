// Generic-text names. winsim's API is wide only (TCHAR is WCHAR), so they always take their
// wide meaning, as under _UNICODE on Windows.
#pragma once

#include <windows.h>
#include <winsim/api/wide_format.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>

#ifndef _T
#define __T(x) L##x
#define _T(x) __T(x)
#define _TEXT(x) __T(x)
#endif
#ifndef TEXT
#define TEXT(x) __T(x)
#endif

typedef WCHAR _TCHAR;
typedef WCHAR _TSCHAR;
typedef WCHAR _TUCHAR;
typedef wint_t _TINT;
#define _TEOF WEOF

#define _tmain wmain

#define _tcslen wcslen
#define _tcsnlen wcsnlen
#define _tcscpy wcscpy
#define _tcsncpy wcsncpy
#define _tcscat wcscat
#define _tcsncat wcsncat
#define _tcscmp wcscmp
#define _tcsncmp wcsncmp
#define _tcsicmp wcscasecmp
#define _tcsnicmp wcsncasecmp
#define _tcschr wcschr
#define _tcsrchr wcsrchr
#define _tcsstr wcsstr
#define _tcsspn wcsspn
#define _tcscspn wcscspn
#define _tcspbrk wcspbrk
#define _tcstok wcstok
#define _tcstol wcstol
#define _tcstoul wcstoul
#define _tcstod wcstod
#define _tcsdup wcsdup
#define _totupper towupper
#define _totlower towlower
#define _istspace iswspace
#define _istdigit iswdigit
#define _istalpha iswalpha
#define _istalnum iswalnum
#define _ttoi(s) ((int)wcstol((s), nullptr, 10))
#define _tstoi _ttoi
#define _ttol(s) wcstol((s), nullptr, 10)

// The printf family reads a format written for Windows' wide printf.
inline int winsim_tchar_vfprintf(FILE* stream, const wchar_t* format, va_list arguments) {
    return std::vfwprintf(stream, winsim::wide_format::for_library(format).c_str(), arguments);
}
inline int _tprintf(const wchar_t* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int written = winsim_tchar_vfprintf(stdout, format, arguments);
    va_end(arguments);
    return written;
}
inline int _ftprintf(FILE* stream, const wchar_t* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int written = winsim_tchar_vfprintf(stream, format, arguments);
    va_end(arguments);
    return written;
}
inline int _stprintf_s(wchar_t* buffer, size_t count, const wchar_t* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int written =
        std::vswprintf(buffer, count, winsim::wide_format::for_library(format).c_str(), arguments);
    va_end(arguments);
    if (written < 0 && buffer && count) buffer[0] = L'\0';
    return written;
}
#define _vtprintf(format, arguments) winsim_tchar_vfprintf(stdout, (format), (arguments))
#define _vftprintf winsim_tchar_vfprintf
#define _fputts fputws
#define _puttchar putwchar
