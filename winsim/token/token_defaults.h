// What SetTokenInformation changes of a shared token: its defaults for new objects and its
// session and integrity level, each under the token's lock, the token's modified id renewed with it.
#pragma once

#include "winsim/token/token.h"

#include <optional>

namespace winsim::token {

// ERROR_INVALID_OWNER unless `owner` is the token's user or a group it may assign as owner.
DWORD set_default_owner(Token& token, const security::Sid& owner);
// ERROR_INVALID_PRIMARY_GROUP unless `group` is the token's user or one of its groups.
DWORD set_primary_group(Token& token, const security::Sid& group);
// None removes the default DACL: new objects then get none.
void set_default_dacl(Token& token, std::optional<security::Acl> dacl);
void set_session_id(Token& token, DWORD session);
// Gives the token the integrity level of `label`, an S-1-16-x SID. A level above the token's
// current one is ERROR_PRIVILEGE_NOT_HELD unless `may_raise`; the check and the change are one
// step under the token's lock.
DWORD set_integrity_level(Token& token, const security::Sid& label, bool may_raise);

}  // namespace winsim::token
