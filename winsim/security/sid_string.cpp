#include "winsim/security/sid_string.h"

#include "winsim/security/sid_text.h"

#include <algorithm>
#include <array>
#include <cwctype>

namespace winsim::security {

namespace {

// Where an alias's SID comes from: a fixed SID, or a RID in the account domain.
enum class Base { Fixed, Domain };

struct SidAlias {
    std::wstring_view letters;
    Base base;
    uint64_t authority;  // Fixed only
    std::array<uint32_t, 6> sub;
    std::size_t count;  // Fixed: sub-authorities used; Domain: unused (sub[0] is the RID)
};

constexpr SidAlias fixed(std::wstring_view letters, uint64_t authority, std::initializer_list<uint32_t> sub) {
    SidAlias a{letters, Base::Fixed, authority, {}, sub.size()};
    std::size_t i = 0;
    for (uint32_t s : sub) a.sub[i++] = s;
    return a;
}
constexpr SidAlias domain(std::wstring_view letters, uint32_t rid) {
    return {letters, Base::Domain, 0, {rid}, 1};
}

// Every SID alias of SDDL, read both ways: text to SID, and SID to the letters written.
constexpr SidAlias kSidAliases[] = {
    domain(L"RO", 498),         fixed(L"AN", 5, {7}),
    fixed(L"AO", 5, {32, 548}), fixed(L"AU", 5, {11}),
    fixed(L"BA", 5, {32, 544}), fixed(L"BG", 5, {32, 546}),
    fixed(L"BO", 5, {32, 551}), fixed(L"BU", 5, {32, 545}),
    domain(L"CA", 517),         fixed(L"CG", 3, {1}),
    fixed(L"CO", 3, {0}),       domain(L"DA", 512),
    domain(L"DC", 515),         domain(L"DD", 516),
    domain(L"DG", 514),         domain(L"DU", 513),
    domain(L"EA", 519),         fixed(L"ED", 5, {9}),
    fixed(L"WD", 1, {0}),       domain(L"PA", 520),
    fixed(L"IU", 5, {4}),       domain(L"LA", 500),
    domain(L"LG", 501),         fixed(L"LS", 5, {19}),
    fixed(L"SY", 5, {18}),      fixed(L"NU", 5, {2}),
    fixed(L"LW", 16, {4096}),   fixed(L"ME", 16, {8192}),
    fixed(L"MP", 16, {8448}),   fixed(L"HI", 16, {12288}),
    fixed(L"SI", 16, {16384}),  fixed(L"NO", 5, {32, 556}),
    fixed(L"NS", 5, {20}),      fixed(L"PO", 5, {32, 550}),
    fixed(L"PS", 5, {10}),      fixed(L"PU", 5, {32, 547}),
    fixed(L"RS", 5, {32, 553}), fixed(L"RD", 5, {32, 555}),
    fixed(L"RE", 5, {32, 552}), fixed(L"RC", 5, {12}),
    domain(L"SA", 518),         fixed(L"SO", 5, {32, 549}),
    fixed(L"SU", 5, {6}),       fixed(L"RU", 5, {32, 554}),
    fixed(L"LU", 5, {32, 559}), fixed(L"MU", 5, {32, 558}),
    fixed(L"IS", 5, {32, 568}), fixed(L"CY", 5, {32, 569}),
    fixed(L"OW", 3, {4}),       fixed(L"ER", 5, {32, 573}),
    fixed(L"CD", 5, {32, 574}), fixed(L"AC", 15, {2, 1}),
    fixed(L"RA", 5, {32, 575}), fixed(L"ES", 5, {32, 576}),
    fixed(L"MS", 5, {32, 577}), fixed(L"UD", 5, {84, 0, 0, 0, 0, 0}),
    fixed(L"HA", 5, {32, 578}), domain(L"CN", 522),
    fixed(L"AA", 5, {32, 579}), fixed(L"RM", 5, {32, 580}),
    fixed(L"WR", 5, {33}),      domain(L"AP", 525),
    domain(L"KA", 526),         domain(L"EK", 527),
    fixed(L"AS", 18, {1}),      fixed(L"SS", 18, {2}),
};

Sid alias_sid(const SidAlias& alias) {
    if (alias.base == Base::Domain) return domain_sid().with_rid(alias.sub[0]);
    return Sid(alias.authority, std::vector<uint32_t>(alias.sub.begin(), alias.sub.begin() + alias.count));
}

Sid& domain_state() {
    static Sid sid{5, {21, 111, 222, 333}};
    return sid;
}

}  // namespace

void set_domain_sid(const Sid& domain) { domain_state() = domain; }

const Sid& domain_sid() { return domain_state(); }

std::optional<Sid> sid_from_alias(std::wstring_view letters) {
    if (letters.size() != 2) return std::nullopt;
    const wchar_t upper[2] = {static_cast<wchar_t>(std::towupper(letters[0])),
                              static_cast<wchar_t>(std::towupper(letters[1]))};
    for (const SidAlias& alias : kSidAliases)
        if (alias.letters == std::wstring_view(upper, 2)) return alias_sid(alias);
    return std::nullopt;
}

std::optional<Sid> parse_sid_string(std::wstring_view text) {
    if (auto sid = sid_from_alias(text)) return sid;
    return parse_sid_text(text);
}

std::optional<std::wstring_view> sid_alias(const Sid& sid) {
    const auto& sub = sid.sub_authorities();
    const bool in_domain = sid.is_in_domain(domain_sid());
    for (const SidAlias& alias : kSidAliases) {
        const bool match = alias.base == Base::Domain
                               ? in_domain && sid.rid() == alias.sub[0]
                               : sid.authority() == alias.authority && sub.size() == alias.count &&
                                     std::equal(sub.begin(), sub.end(), alias.sub.begin());
        if (match) return alias.letters;
    }
    return std::nullopt;
}

}  // namespace winsim::security
