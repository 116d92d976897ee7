// The alias tables of SDDL. Each is written once and read both ways: text to value when a
// descriptor is parsed, value to text when one is written.
#pragma once

#include <winsim/api/security.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace winsim::security::sddl {

template <typename Value>
struct Alias {
    std::wstring_view text;
    Value value;
};

// The ACE types' letters are in the table of ACE types (ace_types.h).
// Conditional and resource-attribute ACE types: recognised, not modelled.
inline constexpr std::wstring_view kRefusedAceTypes[] = {L"XA", L"XD", L"XU", L"ZA", L"RA"};

// ACE flags in the order Windows writes them; input-only synonyms come last.
std::span<const Alias<BYTE>> ace_flags();
constexpr std::size_t kWrittenAceFlags = 8;

// Single-bit rights letters in the order Windows writes them.
std::span<const Alias<ACCESS_MASK>> rights_letters();
// Whole-mask aliases (file, registry), written when a mask equals one exactly.
std::span<const Alias<ACCESS_MASK>> full_mask_aliases();
// The mandatory-label policy letters, which stand for bits 1, 2 and 4 of a label ACE.
std::span<const Alias<ACCESS_MASK>> label_policy_letters();

// ACL flags of a D: or S: section in the order Windows writes them.
struct AclFlagAlias {
    std::wstring_view text;
    SECURITY_DESCRIPTOR_CONTROL dacl_bit;
    SECURITY_DESCRIPTOR_CONTROL sacl_bit;
};
std::span<const AclFlagAlias> acl_flags();
constexpr std::wstring_view kNullAcl = L"NO_ACCESS_CONTROL";

// Two ASCII letters as one number below 26 * 26, in either case; -1 for anything else.
// An ASCII letter's place in the alphabet, in either case; -1 for anything else. Setting bit 5
// folds exactly the upper-case letters onto the lower-case ones.
constexpr int letter_index(wchar_t c) {
    const uint32_t index = (static_cast<uint32_t>(c) | 0x20u) - uint32_t{L'a'};
    return index < 26 ? static_cast<int>(index) : -1;
}

constexpr int letter_pair(wchar_t first, wchar_t second) {
    const int a = letter_index(first), b = letter_index(second);
    return a < 0 || b < 0 ? -1 : a * 26 + b;
}

// An alias table read from text through an index of letter pairs, built by the compiler;
// where two aliases share letters, the first wins.
template <typename Value>
struct PairTable {
    std::array<Value, 26 * 26> value{};
    std::array<bool, 26 * 26> present{};

    std::optional<Value> find(wchar_t first, wchar_t second) const { return at(letter_pair(first, second)); }
    // By a letter_pair() number, or -1.
    std::optional<Value> at(int pair) const {
        if (pair < 0 || !present[pair]) return std::nullopt;
        return value[pair];
    }
};

// The bits two letters of a rights field stand for, in either case: a rights letter, a
// whole-mask alias or a label policy letter.
extern const PairTable<ACCESS_MASK> kMaskLetters;
inline std::optional<ACCESS_MASK> mask_letters(wchar_t first, wchar_t second) {
    return kMaskLetters.find(first, second);
}
// The ACE flag two letters stand for, in either case.
extern const PairTable<BYTE> kAceFlagLetters;
inline std::optional<BYTE> ace_flag_letters(wchar_t first, wchar_t second) {
    return kAceFlagLetters.find(first, second);
}

// Case-insensitive comparison of ASCII alias text.
bool alias_equals(std::wstring_view candidate, std::wstring_view alias);

}  // namespace winsim::security::sddl
