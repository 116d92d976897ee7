// AdjustTokenPrivileges' model: a change is worked out first and applied only when the
// caller's buffer for the previous state is big enough.
#pragma once

#include "winsim/token/token.h"

#include <span>
#include <vector>

namespace winsim::token {

struct PrivilegeChange {
    std::vector<Privilege> after;               // the token's privileges once applied
    std::vector<LUID_AND_ATTRIBUTES> previous;  // each privilege changed, as it was before
    bool all_assigned = true;                   // false: some privilege named is not held
};

// Each is planned and applied with the token held, so another thread's change lands before or
// after. Every enabled privilege disabled:
PrivilegeChange plan_disable_all(const Token::Held& token);
// Each request in order: SE_PRIVILEGE_REMOVED removes, else SE_PRIVILEGE_ENABLED says on or off.
PrivilegeChange plan_adjust(const Token::Held& token, std::span<const LUID_AND_ATTRIBUTES> requests);

void apply(const Token::Held& token, PrivilegeChange change);

}  // namespace winsim::token
