// The token of the machine's interactive logon, composed as Windows composes it.
#pragma once

#include "winsim/security/privileges.h"
#include "winsim/token/token.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace winsim::token {

struct NamedPrivilege {
    LUID luid;
    DWORD attributes;  // as the logon gives it
};

// What a standard user's interactive logon holds (as does a filtered administrator's), in LUID
// order: Safer's NORMALUSER level keeps these and removes every other.
inline constexpr NamedPrivilege kStandardUserPrivileges[] = {
    {security::privilege_luid(L"SeShutdownPrivilege"), 0},
    {security::privilege_luid(L"SeChangeNotifyPrivilege"),
     SE_PRIVILEGE_ENABLED_BY_DEFAULT | SE_PRIVILEGE_ENABLED},
    {security::privilege_luid(L"SeUndockPrivilege"), 0},
    {security::privilege_luid(L"SeIncreaseWorkingSetPrivilege"), 0},
    {security::privilege_luid(L"SeTimeZonePrivilege"), 0},
};

// The logon the machine asks for, in the model's own terms.
struct LogonRequest {
    std::wstring user;  // one of the computer's users, or "SYSTEM"
    bool elevated = true;
    std::optional<LUID> authentication_id;  // the logon session; a fixed one when empty
    // A literal token holds exactly these, in order, in place of the composed lists.
    bool literal = false;
    std::vector<SidAndAttributes> groups;
    std::vector<Privilege> privileges;
    std::vector<SidAndAttributes> restricted_sids;
};

// The built-in groups UAC filters from an administrator's logon (Administrators, Backup
// Operators, …), by RID: a filtered token holds them for deny entries only.
std::vector<security::Sid> uac_filtered_groups();

// Needs the machine's accounts installed (lsa::install) first. Throws std::invalid_argument
// for a user or group the machine's checks should already have refused.
std::shared_ptr<Token> compose_logon_token(const LogonRequest& logon);

// A new impersonation token of the anonymous logon (S-1-5-7), as ImpersonateAnonymousToken
// sets it: no group but an untrusted label, no privilege.
std::shared_ptr<Token> anonymous_token();

}  // namespace winsim::token
