// Restricted tokens as CreateRestrictedToken makes them, built up by small named steps.
#pragma once

#include "winsim/token/token.h"

#include <memory>
#include <vector>

namespace winsim::token {

struct Restriction {
    DWORD flags = 0;                         // DISABLE_MAX_PRIVILEGE, SANDBOX_INERT, LUA_TOKEN
    std::vector<security::Sid> deny_only;    // the user or groups to keep for deny entries only
    std::vector<LUID> removed_privileges;    // ignored with DISABLE_MAX_PRIVILEGE
    std::vector<security::Sid> restricting;  // the restricting SIDs to add
};

// A new token of the source's type with a new id: the listed SIDs deny-only (SIDs the token
// does not hold, and its integrity label, are left alone), the privileges removed, and the
// restricting SIDs added; a token that is already restricted keeps only those of its
// restricting SIDs that are listed again. Its default owner moves to the user when the owner
// became deny-only. The restricting SIDs count for writes alone while every restriction of
// the token's line asked for WRITE_RESTRICTED: one that did not restricts reads as well.
std::shared_ptr<Token> restrict(const Token& source, const Restriction& restriction);

// IsTokenRestricted's answer: the token has restricting SIDs.
bool is_restricted(const Token& token);

// The attributes a restricting SID has in a token.
inline constexpr DWORD kRestrictingSidAttributes =
    SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;

}  // namespace winsim::token
