#include "winsim/kernel/utf8.h"

#include <cstdint>
#include <type_traits>

namespace winsim::kernel {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The range the byte after `lead` must fall in; {1, 0} (empty) when `lead` starts nothing.
// The narrow ranges after E0, ED, F0 and F4 are what keeps out overlong forms, surrogates and
// values past U+10FFFF.
struct Range {
    unsigned char low, high;
};
Range second_byte(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return {0x80, 0xBF};
    if (lead == 0xE0) return {0xA0, 0xBF};
    if (lead == 0xED) return {0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF) return {0x80, 0xBF};
    if (lead == 0xF0) return {0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {0x80, 0xBF};
    if (lead == 0xF4) return {0x80, 0x8F};
    return {1, 0};
}

// One code point from `text` at `pos`, advancing `pos` past what it used: the whole sequence,
// or for an ill-formed one the bytes up to (not including) the first that does not fit.
char32_t decode_one(std::string_view text, std::size_t& pos, bool& ill_formed) {
    const auto lead = static_cast<unsigned char>(text[pos++]);
    if (lead < 0x80) return lead;
    const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    Range range = second_byte(lead);
    char32_t value = lead & (0x3F >> extra);
    for (int i = 0; i < extra; ++i) {
        if (pos >= text.size()) return ill_formed = true, kReplacement;
        const auto next = static_cast<unsigned char>(text[pos]);
        if (next < range.low || next > range.high) return ill_formed = true, kReplacement;
        value = (value << 6) | (next & 0x3F);
        ++pos;
        range = {0x80, 0xBF};
    }
    return value;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::wstring widen(std::string_view utf8) {
    bool ill_formed = false;
    return widen(utf8, ill_formed);
}

std::wstring widen(std::string_view utf8, bool& ill_formed) {
    std::wstring out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        const char32_t c = decode_one(utf8, pos, ill_formed);
        if constexpr (sizeof(wchar_t) == 2) {
            if (c >= 0x10000) {
                out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
                out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
                continue;
            }
        }
        out += static_cast<wchar_t>(c);
    }
    return out;
}

std::string narrow(std::wstring_view wide) {
    bool ill_formed = false;
    return narrow(wide, ill_formed);
}

std::string narrow(std::wstring_view wide, bool& ill_formed) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        auto c = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(wide[i]));
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
            const auto low = static_cast<char32_t>(wide[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            c = kReplacement;
            ill_formed = true;
        }
        append_utf8(out, c);
    }
    return out;
}

}  // namespace winsim::kernel
