// The rights each SID holds by the machine's local security policy: privileges and logon
// rights, by name. It starts as a Windows workstation's default assignment in the installed
// account domain; changes last as long as the machine runs, and a new machine (a new account
// database) starts from the defaults again.
#pragma once

#include "winsim/security/sid.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace winsim::lsa {

// The right's name as Windows spells it, for a privilege or a logon right named in any case;
// empty for a name that is neither.
std::optional<std::wstring_view> right_name(std::wstring_view name);

// The rights `sid` holds, in the order Windows lists privileges, then logon rights; empty for
// a SID the policy has no account for.
std::vector<std::wstring> account_rights(const security::Sid& sid);
// Whether the policy has an account for `sid` (one that holds at least one right).
bool has_policy_account(const security::Sid& sid);
// `rights` must be names right_name() knows.
void add_account_rights(const security::Sid& sid, std::span<const std::wstring_view> rights);
// Every right when `all`; an account left with none is removed.
void remove_account_rights(const security::Sid& sid, bool all, std::span<const std::wstring_view> rights);

}  // namespace winsim::lsa
