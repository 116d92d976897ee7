// Tokens for the access-check, audit and private-security tests, built as values.
#pragma once

#include "winsim/kernel/objects.h"
#include "winsim/lsa/privileges.h"
#include "winsim/security/privileges.h"
#include "winsim/token/token.h"

#include <memory>

namespace winsim::security::test {

inline const Sid kUser = Sid(5, {21, 1, 2, 3, 1001});
inline const Sid kOther = Sid(5, {21, 1, 2, 3, 1002});
inline const Sid kOwnerGroup = Sid(5, {21, 1, 2, 3, 1100});

// A standard user at medium integrity: one deny-only group, one disabled group, one group it
// may assign as owner, and three privileges it holds disabled.
inline token::Token user_token() {
    namespace wk = well_known;
    token::Token token;
    token.type = TokenImpersonation;
    token.impersonation_level = SecurityImpersonation;
    token.user = {kUser, 0};
    token.groups = {
        {wk::everyone(), SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED},
        {wk::builtin_users(), SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED},
        {wk::builtin_administrators(), SE_GROUP_USE_FOR_DENY_ONLY},
        {wk::interactive(), 0},
        {kOwnerGroup, SE_GROUP_ENABLED | SE_GROUP_OWNER},
        {wk::mandatory_label(SECURITY_MANDATORY_MEDIUM_RID), SE_GROUP_INTEGRITY | SE_GROUP_INTEGRITY_ENABLED},
    };
    token.hold().privileges() = {
        {winsim::security::privilege_luid(L"SeSecurityPrivilege"), 0},
        {winsim::security::privilege_luid(L"SeTakeOwnershipPrivilege"), 0},
        {winsim::security::privilege_luid(L"SeAuditPrivilege"), 0},
    };
    token.owner = kUser;
    token.primary_group = kUser;
    token.default_dacl =
        Acl{ACL_REVISION,
            {Ace{.type = ACCESS_ALLOWED_ACE_TYPE, .mask = GENERIC_ALL, .sid = kUser},
             Ace{.type = ACCESS_ALLOWED_ACE_TYPE, .mask = GENERIC_ALL, .sid = wk::local_system()}}};
    return token;
}

inline void enable(token::Token& token, const wchar_t* privilege) {
    if (auto* p = token::find_privilege(token, lsa::privilege_value(privilege).value()))
        p->attributes |= SE_PRIVILEGE_ENABLED;
}

inline HANDLE open(token::Token token, ACCESS_MASK access = TOKEN_QUERY | TOKEN_IMPERSONATE) {
    return kernel::insert(std::make_shared<token::Token>(std::move(token)), access);
}

}  // namespace winsim::security::test
