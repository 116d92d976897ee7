// Windows' wide printf reads %s and %c as wide and %S and %C as narrow; the C library here reads
// them the other way. A format written for Windows is turned into the library's before use.
#pragma once

#include <cstdarg>
#include <cwchar>
#include <string>

namespace winsim::wide_format {

// The format with each conversion's s, c, S and C given the library's meaning; flags, width,
// precision and explicit length letters (h, l, w) are kept as Windows reads them.
inline std::wstring for_library(const wchar_t* format) {
    std::wstring out;
    for (const wchar_t* p = format; *p; ++p) {
        out += *p;
        if (*p != L'%') continue;
        ++p;
        if (*p == L'%') {
            out += *p;
            continue;
        }
        // Flags, width and precision.
        while (*p && std::wcschr(L"-+ #0123456789.*", *p)) out += *p++;
        // Length letters: h makes s and c narrow, l and w wide; I64 and I are Windows' sizes.
        bool narrow = false, wide = false;
        std::wstring length;
        while (*p && std::wcschr(L"hlwLIjzt", *p)) {
            if (*p == L'I') {
                if (p[1] == L'6' && p[2] == L'4') {
                    length += L"ll";
                    p += 3;
                } else if (p[1] == L'3' && p[2] == L'2') {
                    p += 3;
                } else {
                    length += L'z';
                    ++p;
                }
                continue;
            }
            if (*p == L'h') narrow = true;
            if (*p == L'l' || *p == L'w') wide = true;
            if (*p != L'w') length += *p;
            ++p;
        }
        if (!*p) break;
        const wchar_t c = *p;
        if (c == L's' || c == L'c') {
            out += narrow ? L"" : L"l";
            out += c;
        } else if (c == L'S' || c == L'C') {
            out += wide ? L"l" : L"";
            out += static_cast<wchar_t>(c - L'A' + L'a');
        } else {
            out += length;
            out += c;
        }
    }
    return out;
}

// The whole formatted text; false when the arguments cannot be written.
inline bool format(std::wstring& out, const wchar_t* format, va_list arguments) {
    const std::wstring library = for_library(format);
    std::wstring buffer(256, L'\0');
    for (;;) {
        va_list copy;
        va_copy(copy, arguments);
        const int written = std::vswprintf(buffer.data(), buffer.size(), library.c_str(), copy);
        va_end(copy);
        if (written >= 0) {
            out.assign(buffer.data(), static_cast<std::size_t>(written));
            return true;
        }
        // vswprintf answers -1 both for too little room and for a bad conversion.
        if (buffer.size() >= (std::size_t{1} << 24)) return false;
        buffer.resize(buffer.size() * 4);
    }
}

}  // namespace winsim::wide_format
