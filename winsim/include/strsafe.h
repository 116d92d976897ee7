// Bounded string functions: each writes at most the destination's size, always terminates
// what it wrote, and answers an HRESULT.
#pragma once

#include <windows.h>
#include <winsim/api/wide_format.h>

#include <cstdarg>
#include <cstring>
#include <cwchar>

#define STRSAFE_MAX_CCH 2147483647
#define STRSAFE_E_INSUFFICIENT_BUFFER ((HRESULT)0x8007007AL)
#define STRSAFE_E_INVALID_PARAMETER ((HRESULT)0x80070057L)
#define STRSAFE_E_END_OF_FILE ((HRESULT)0x80070026L)

typedef const WCHAR* STRSAFE_LPCWSTR;
typedef WCHAR* STRSAFE_LPWSTR;

namespace winsim::strsafe {

// Copies as much of `source` (at most `count` characters) as fits before the terminator.
inline HRESULT copy_into(WCHAR* dest, size_t room, const WCHAR* source, size_t count) {
    size_t i = 0;
    while (i < count && source[i] && i + 1 < room) {
        dest[i] = source[i];
        ++i;
    }
    dest[i] = L'\0';
    return (i < count && source[i]) ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

inline size_t length_within(const WCHAR* text, size_t most) {
    size_t n = 0;
    while (n < most && text[n]) ++n;
    return n;
}

}  // namespace winsim::strsafe

inline HRESULT StringCchCopyNW(STRSAFE_LPWSTR pszDest, size_t cchDest, STRSAFE_LPCWSTR pszSrc, size_t cchToCopy) {
    if (!pszDest || cchDest == 0 || cchDest > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
    if (cchToCopy > STRSAFE_MAX_CCH) {
        *pszDest = L'\0';
        return STRSAFE_E_INVALID_PARAMETER;
    }
    return winsim::strsafe::copy_into(pszDest, cchDest, pszSrc ? pszSrc : L"", cchToCopy);
}

inline HRESULT StringCchCopyW(STRSAFE_LPWSTR pszDest, size_t cchDest, STRSAFE_LPCWSTR pszSrc) {
    if (!pszDest || cchDest == 0 || cchDest > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
    return winsim::strsafe::copy_into(pszDest, cchDest, pszSrc ? pszSrc : L"", STRSAFE_MAX_CCH);
}

inline HRESULT StringCchCatW(STRSAFE_LPWSTR pszDest, size_t cchDest, STRSAFE_LPCWSTR pszSrc) {
    if (!pszDest || cchDest == 0 || cchDest > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
    const size_t used = winsim::strsafe::length_within(pszDest, cchDest);
    // A destination with no terminator inside its size is no string to add to.
    if (used == cchDest) return STRSAFE_E_INVALID_PARAMETER;
    return winsim::strsafe::copy_into(pszDest + used, cchDest - used, pszSrc ? pszSrc : L"", STRSAFE_MAX_CCH);
}

inline HRESULT StringCchLengthW(STRSAFE_LPCWSTR psz, size_t cchMax, size_t* pcchLength) {
    HRESULT result = S_OK;
    size_t length = 0;
    if (!psz || cchMax > STRSAFE_MAX_CCH) {
        result = STRSAFE_E_INVALID_PARAMETER;
    } else {
        length = winsim::strsafe::length_within(psz, cchMax);
        if (length == cchMax) result = STRSAFE_E_INVALID_PARAMETER;
    }
    if (pcchLength) *pcchLength = result == S_OK ? length : 0;
    return result;
}

inline HRESULT StringCchVPrintfW(STRSAFE_LPWSTR pszDest, size_t cchDest, STRSAFE_LPCWSTR pszFormat, va_list argList) {
    if (!pszDest || cchDest == 0 || cchDest > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
    std::wstring text;
    if (!pszFormat || !winsim::wide_format::format(text, pszFormat, argList)) {
        *pszDest = L'\0';
        return STRSAFE_E_INVALID_PARAMETER;
    }
    return winsim::strsafe::copy_into(pszDest, cchDest, text.c_str(), text.size());
}

inline HRESULT StringCchPrintfW(STRSAFE_LPWSTR pszDest, size_t cchDest, STRSAFE_LPCWSTR pszFormat, ...) {
    va_list arguments;
    va_start(arguments, pszFormat);
    const HRESULT result = StringCchVPrintfW(pszDest, cchDest, pszFormat, arguments);
    va_end(arguments);
    return result;
}

// The byte forms take a size in bytes, of which only whole characters count.
inline HRESULT StringCbCopyW(STRSAFE_LPWSTR pszDest, size_t cbDest, STRSAFE_LPCWSTR pszSrc) {
    if (cbDest / sizeof(WCHAR) > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
    return StringCchCopyW(pszDest, cbDest / sizeof(WCHAR), pszSrc);
}

inline HRESULT StringCbCatW(STRSAFE_LPWSTR pszDest, size_t cbDest, STRSAFE_LPCWSTR pszSrc) {
    if (cbDest / sizeof(WCHAR) > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
    return StringCchCatW(pszDest, cbDest / sizeof(WCHAR), pszSrc);
}

inline HRESULT StringCbLengthW(STRSAFE_LPCWSTR psz, size_t cbMax, size_t* pcbLength) {
    size_t characters = 0;
    const HRESULT result = StringCchLengthW(psz, cbMax / sizeof(WCHAR), &characters);
    if (pcbLength) *pcbLength = characters * sizeof(WCHAR);
    return result;
}

inline HRESULT StringCbPrintfW(STRSAFE_LPWSTR pszDest, size_t cbDest, STRSAFE_LPCWSTR pszFormat, ...) {
    va_list arguments;
    va_start(arguments, pszFormat);
    const HRESULT result = StringCchVPrintfW(pszDest, cbDest / sizeof(WCHAR), pszFormat, arguments);
    va_end(arguments);
    return result;
}

// The neutral names take TCHAR text, so they exist only under UNICODE: the ANSI forms are not
// provided (docs/using-winsim.md, "TCHAR and <tchar.h>").
#ifdef UNICODE
#define StringCchCopy StringCchCopyW
#define StringCchCopyN StringCchCopyNW
#define StringCchCat StringCchCatW
#define StringCchLength StringCchLengthW
#define StringCchPrintf StringCchPrintfW
#define StringCchVPrintf StringCchVPrintfW
#define StringCbCopy StringCbCopyW
#define StringCbCat StringCbCatW
#define StringCbLength StringCbLengthW
#define StringCbPrintf StringCbPrintfW
#endif
