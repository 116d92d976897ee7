// Generic-text names. They follow _UNICODE, as on Windows: with it (as sectour builds) they take
// their wide meaning, without it their narrow one. Define UNICODE and _UNICODE together, or
// neither, so that TCHAR (from <windows.h>) and _TCHAR agree.
#pragma once

#include <windows.h>
#include <winsim/api/wide_format.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <strings.h>

#ifdef _UNICODE

#define __T(x) L##x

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

#else  // the narrow meaning

#define __T(x) x

typedef char _TCHAR;
typedef signed char _TSCHAR;
typedef unsigned char _TUCHAR;
typedef int _TINT;
#define _TEOF EOF

// A narrow program starts at main, as on Windows; winsim_main calls only wmain
// (docs/using-winsim.md, "TCHAR and <tchar.h>").
#define _tmain main

#define _tcslen strlen
#define _tcsnlen strnlen
#define _tcscpy strcpy
#define _tcsncpy strncpy
#define _tcscat strcat
#define _tcsncat strncat
#define _tcscmp strcmp
#define _tcsncmp strncmp
#define _tcsicmp strcasecmp
#define _tcsnicmp strncasecmp
#define _tcschr strchr
#define _tcsrchr strrchr
#define _tcsstr strstr
#define _tcsspn strspn
#define _tcscspn strcspn
#define _tcspbrk strpbrk
#define _tcstok strtok
#define _tcstol strtol
#define _tcstoul strtoul
#define _tcstod strtod
#define _tcsdup strdup
#define _totupper toupper
#define _totlower tolower
#define _istspace isspace
#define _istdigit isdigit
#define _istalpha isalpha
#define _istalnum isalnum
#define _ttoi(s) ((int)strtol((s), nullptr, 10))
#define _tstoi _ttoi
#define _ttol(s) strtol((s), nullptr, 10)

// Windows' narrow printf formats read as the C library's.
#define _tprintf printf
#define _ftprintf fprintf
#define _vtprintf vprintf
#define _vftprintf vfprintf
#define _fputts fputs
#define _puttchar putchar
// As the wide one: the count of characters written, or -1 with the buffer emptied when the
// text does not fit.
inline int _stprintf_s(char* buffer, size_t count, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(buffer, count, format, arguments);
    va_end(arguments);
    if (written < 0 || static_cast<size_t>(written) >= count) {
        if (buffer && count) buffer[0] = '\0';
        return -1;
    }
    return written;
}

#endif

#define _T(x) __T(x)
#define _TEXT(x) __T(x)
