/*
 * Decodes UTF-8 to wide text and compares names without regard to case. Malformed input never
 * fails; it yields replacement characters.
 */
#include "winsim/lsa/text.h"

#include <cwctype>

namespace winsim::lsa {

std::wstring widen(std::string_view utf8) {
    std::wstring out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        int extra = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            code = lead & 0x07;
        } else {
            out.push_back(L'\uFFFD');
            ++i;
            continue;
        }
        // The whole sequence must fit before its bytes are read. E2 82 AC has two extra bytes and
        // builds up 0x2, 0x82, then 0x20AC.
        bool ok = i + extra < utf8.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80)
                ok = false;
            else
                code = (code << 6) | (next & 0x3F);
        }
        // The smallest code each length may carry, indexed by extra bytes. C0 80 decodes to 0,
        // below 0x80, and is refused as overlong.
        static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        if (!ok || code < kMinimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            out.push_back(L'\uFFFD');
            // Skipping only the lead byte lets a valid character right after it still be decoded.
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(code));
        i += extra + 1;
    }
    return out;
}

bool equal_names(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Case folding goes one unit at a time and follows the current C locale.
        if (std::towupper(static_cast<wint_t>(a[i])) != std::towupper(static_cast<wint_t>(b[i])))
            return false;
    }
    return true;
}

}  // namespace winsim::lsa
