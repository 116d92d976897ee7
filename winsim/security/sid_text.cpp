#include "winsim/security/sid_text.h"

#include "winsim/security/well_known_sids.h"

#include <cwctype>
#include <vector>

namespace winsim::security {

namespace {

constexpr uint64_t kMaxAuthority = 0xFFFFFFFFFFFFull;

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
        while (at < text.size() && std::iswspace(text[at])) ++at;
        if (at + 1 < text.size() && text[at] == L'0' && (text[at + 1] == L'x' || text[at + 1] == L'X') &&
            at + 2 < text.size() && std::iswxdigit(text[at + 2])) {
            at += 2;
            hex = true;
        }
        if (was_hex) *was_hex = hex;
        const unsigned base = hex ? 16 : 10;
        uint64_t value = 0;
        std::size_t digits = 0;
        while (at < text.size()) {
            const wchar_t c = text[at];
            unsigned d;
            if (c >= L'0' && c <= L'9')
                d = c - L'0';
            else if (hex && c >= L'a' && c <= L'f')
                d = c - L'a' + 10;
            else if (hex && c >= L'A' && c <= L'F')
                d = c - L'A' + 10;
            else
                break;
            value = value > (limit - d) / base ? limit + 1 : value * base + d;
            if (value > limit) value = limit + 1;  // remembers the overflow without wrapping
            ++at;
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        return value;
    }
};

}  // namespace

std::optional<Sid> parse_sid_text(std::wstring_view text) {
    Reader r{text};
    if (!(r.take(L'S') || r.take(L's')) || !r.take(L'-')) return std::nullopt;
    bool hex = false;
    auto revision = r.number(false, UINT32_MAX, &hex);
    if (!revision || *revision != SID_REVISION || !r.take(L'-')) return std::nullopt;
    auto authority = r.number(hex, kMaxAuthority);
    if (!authority || *authority > kMaxAuthority) return std::nullopt;
    std::vector<uint32_t> sub;
    while (r.take(L'-')) {
        auto value = r.number(hex, UINT32_MAX);
        if (!value || sub.size() == SID_MAX_SUB_AUTHORITIES) return std::nullopt;
        sub.push_back(static_cast<uint32_t>(std::min<uint64_t>(*value, UINT32_MAX)));
    }
    if (r.at != text.size()) return std::nullopt;
    return Sid(*authority, std::move(sub));
}

std::optional<Sid> parse_sid_or_alias(std::wstring_view text) {
    if (auto sid = sid_from_alias(text)) return sid;
    return parse_sid_text(text);
}

}  // namespace winsim::security
