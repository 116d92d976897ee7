// The alias tables of SDDL. Each is written once and read both ways: text to value when a
// descriptor is parsed, value to text when one is written.
#pragma once

#include "winsim/security/sddl_letters.h"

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

// An alias table read from text through an index of letter pairs, built by the compiler;
// where two aliases share letters, the first wins.
template <typename Value>
struct PairTable {
    std::array<Value, kLetterPairs> value{};
    std::array<bool, kLetterPairs> present{};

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
// The ACE flag two letters stand for, in either case.
extern const PairTable<BYTE> kAceFlagLetters;

// Case-insensitive comparison of ASCII alias text.
bool alias_equals(std::wstring_view candidate, std::wstring_view alias);

}  // namespace winsim::security::sddl
