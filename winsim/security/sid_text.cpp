#include "winsim/security/sid_text.h"

#include "winsim/security/well_known_sids.h"

#include <algorithm>
#include <array>
#include <cwctype>
#include <span>

namespace winsim::security {

namespace {

constexpr uint64_t kMaxAuthority = 0xFFFFFFFFFFFFull;

// ASCII first; other characters as the C library's locale classifies them.
bool is_space(wchar_t c) {
    return c < 0x80 ? c == L' ' || (c >= L'\t' && c <= L'\r') : std::iswspace(c) != 0;
}
bool is_hex_digit(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

struct Reader {
    std::wstring_view text;
    std::size_t at = 0;

    bool take(wchar_t c) {
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    }

    // An unsigned number, saturating at `limit`; `hex` chooses the base unless the number says
    // 0x itself. Sets `was_hex` when it was written in hexadecimal.
    std::optional<uint64_t> number(bool hex, uint64_t limit, bool* was_hex = nullptr) {
        while (at < text.size() && is_space(text[at])) ++at;
        if (at + 1 < text.size() && text[at] == L'0' && (text[at + 1] == L'x' || text[at + 1] == L'X') &&
            at + 2 < text.size() && is_hex_digit(text[at + 2])) {
            at += 2;
            hex = true;
        }
        if (was_hex) *was_hex = hex;
        // The digits are read from locals, which the compiler keeps in registers.
        const wchar_t* const chars = text.data();
        const std::size_t end = text.size();
        const std::size_t first = at;
        std::size_t i = at;
        uint64_t value = 0;
        if (hex) {
            for (; i < end; ++i) {
                const wchar_t c = chars[i];
                unsigned d;
                if (c >= L'0' && c <= L'9')
                    d = c - L'0';
                else if (c >= L'a' && c <= L'f')
                    d = c - L'a' + 10;
                else if (c >= L'A' && c <= L'F')
                    d = c - L'A' + 10;
                else
                    break;
                // Never past limit + 1, so the product cannot wrap: the overflow is remembered.
                value = std::min(value * 16 + d, limit + 1);
            }
        } else {
            for (; i < end && chars[i] >= L'0' && chars[i] <= L'9'; ++i)
                value = std::min(value * 10 + static_cast<unsigned>(chars[i] - L'0'), limit + 1);
        }
        at = i;
        const std::size_t digits = i - first;
        if (digits == 0) return std::nullopt;
        return value;
    }
};

// Decimal digits at `p`, which the text's end stops as no digit: where they end, or nullptr
// when there are none or more than nineteen (which might wrap; the general way reads those).
const wchar_t* read_decimal(const wchar_t* p, uint64_t& value) {
    const wchar_t* const start = p;
    uint64_t v = 0;
    for (uint32_t d; (d = static_cast<uint32_t>(*p) - uint32_t{L'0'}) <= 9; ++p) v = v * 10 + d;
    if (static_cast<std::size_t>(p - start) - 1 >= 19) return nullptr;
    value = v;
    return p;
}

}  // namespace

const wchar_t* read_plain_sid(const wchar_t* p, Sid& out) {
    if ((p[0] != L'S' && p[0] != L's') || p[1] != L'-' || p[2] != L'1' || p[3] != L'-') return nullptr;
    uint64_t value;
    if (!(p = read_decimal(p + 4, value)) || value > kMaxAuthority) return nullptr;
    out.reset(value);
    while (*p == L'-') {
        if (!(p = read_decimal(p + 1, value)) ||
            !out.append(static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX))))
            return nullptr;
    }
    return p;
}

std::optional<Sid> parse_sid_text(std::wstring_view text) {
    // The common form the quick way, from a copy ending in the NUL that reader stops at; any
    // other text goes the general way, which reads what the quick way accepts alike.
    if (std::array<wchar_t, 192> copy; text.size() < copy.size()) {
        std::copy(text.begin(), text.end(), copy.begin());
        copy[text.size()] = L'\0';
        if (Sid sid; read_plain_sid(copy.data(), sid) == copy.data() + text.size()) return sid;
    }
    Reader r{text};
    if (!(r.take(L'S') || r.take(L's')) || !r.take(L'-')) return std::nullopt;
    bool hex = false;
    auto revision = r.number(false, UINT32_MAX, &hex);
    if (!revision || *revision != SID_REVISION || !r.take(L'-')) return std::nullopt;
    auto authority = r.number(hex, kMaxAuthority);
    if (!authority || *authority > kMaxAuthority) return std::nullopt;
    std::array<uint32_t, SID_MAX_SUB_AUTHORITIES> sub;
    std::size_t count = 0;
    while (r.take(L'-')) {
        auto value = r.number(hex, UINT32_MAX);
        if (!value || count == SID_MAX_SUB_AUTHORITIES) return std::nullopt;
        sub[count++] = static_cast<uint32_t>(std::min<uint64_t>(*value, UINT32_MAX));
    }
    if (r.at != text.size()) return std::nullopt;
    return Sid(*authority, std::span<const uint32_t>(sub.data(), count));
}

std::optional<Sid> parse_sid_or_alias(std::wstring_view text) {
    if (auto sid = sid_from_alias(text)) return sid;
    return parse_sid_text(text);
}

}  // namespace winsim::security
