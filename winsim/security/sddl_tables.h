// The alias tables of SDDL. Each is written once and read both ways: text to value when a
// descriptor is parsed, value to text when one is written.
#pragma once

#include <winsim/api/security.h>

#include <optional>
#include <span>
#include <string_view>

namespace winsim::security::sddl {

template <typename Value>
struct Alias {
    std::wstring_view text;
    Value value;
};

// ACE types with a text form, and where each may stand.
struct AceTypeAlias {
    std::wstring_view text;
    BYTE type;
    bool in_dacl;
    bool in_sacl;
};
std::span<const AceTypeAlias> ace_types();
// Conditional and resource-attribute ACE types: recognised, not modelled.
bool is_refused_ace_type(std::wstring_view text);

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

// Case-insensitive comparison of ASCII alias text.
bool alias_equals(std::wstring_view candidate, std::wstring_view alias);

}  // namespace winsim::security::sddl
