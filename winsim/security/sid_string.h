// SID text forms: S-1-… strings and the SDDL two-letter aliases.
#pragma once

#include "winsim/security/sid.h"

#include <optional>
#include <string_view>

namespace winsim::security {

// The account domain SID that machine-relative aliases (LA, LG, DA, …) resolve against.
void set_domain_sid(const Sid& domain);
const Sid& domain_sid();

// An S-1-… text (decimal or hexadecimal authority) or a two-letter alias, as
// ConvertStringSidToSidW accepts it; empty when it names no SID.
std::optional<Sid> parse_sid_string(std::wstring_view text);

// The alias SDDL writes for this SID, if it has one.
std::optional<std::wstring_view> sid_alias(const Sid& sid);

}  // namespace winsim::security
