// The account database of the machine: built-in, well-known and the profile's accounts.
#pragma once

#include "winsim/machine/profile.h"
#include "winsim/security/sid.h"

#include <optional>
#include <string>
#include <string_view>

namespace winsim::lsa {

struct Account {
    security::Sid sid;
    std::wstring domain;  // empty for Everyone, LOCAL, CONSOLE LOGON
    std::wstring name;
    SID_NAME_USE use = SidTypeUser;
};

// Installs the accounts of this machine (its name, domain SID and [[account]] entries).
// Does not check references; the profile reader does that through lookup_name.
void configure(const machine::Profile& profile);

// The account a workgroup computer's own domain holds at `rid` before any is added
// (Administrator, Guest, None).
struct LocalBuiltin {
    std::wstring_view name;
    SID_NAME_USE use;
};
std::optional<LocalBuiltin> local_builtin(uint32_t rid);
// Whether a well-known, BUILTIN or local built-in account has this name (without regard to
// case); such a name is taken on every computer.
bool is_builtin_name(std::wstring_view name);

std::optional<Account> lookup_sid(const security::Sid& sid);
// A bare name, DOMAIN\name, or a well-known name; case-insensitive as on Windows.
std::optional<Account> lookup_name(std::wstring_view name);

// The computer's name (also its account domain's name) and its account domain SID; empty
// until configure.
std::wstring computer_name();
std::optional<security::Sid> account_domain();

// True for a system name that means this computer: NULL, empty, or its own name (with or
// without the leading "\\\\").
bool is_local_system(const wchar_t* system_name);

}  // namespace winsim::lsa
