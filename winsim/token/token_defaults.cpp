#include "winsim/token/token_defaults.h"

#include <algorithm>

namespace winsim::token {

namespace {

// Groups are fixed once a token is published, so they are read without its lock.
bool holds_group(const Token& token, const security::Sid& sid, DWORD required) {
    return std::any_of(token.groups.begin(), token.groups.end(), [&](const SidAndAttributes& g) {
        return g.sid == sid && (g.attributes & required) == required &&
               !(g.attributes & SE_GROUP_USE_FOR_DENY_ONLY);
    });
}

template <class Change>
void change(Token& token, Change&& apply) {
    const LUID modified = allocate_luid();
    const auto held = token.hold();
    apply(held);
    held.modified_id() = modified;
}

}  // namespace

DWORD set_default_owner(Token& token, const security::Sid& owner) {
    if (owner != token.user.sid && !holds_group(token, owner, SE_GROUP_OWNER)) return ERROR_INVALID_OWNER;
    change(token, [&](const Token::Held& held) { held.owner() = owner; });
    return ERROR_SUCCESS;
}

DWORD set_primary_group(Token& token, const security::Sid& group) {
    const bool listed = std::any_of(token.groups.begin(), token.groups.end(),
                                    [&](const SidAndAttributes& g) { return g.sid == group; });
    if (group != token.user.sid && !listed) return ERROR_INVALID_PRIMARY_GROUP;
    change(token, [&](const Token::Held& held) { held.primary_group() = group; });
    return ERROR_SUCCESS;
}

void set_default_dacl(Token& token, std::optional<security::Acl> dacl) {
    change(token, [&](const Token::Held& held) { held.default_dacl() = std::move(dacl); });
}

void set_session_id(Token& token, DWORD session) {
    change(token, [&](const Token::Held& held) { held.session_id() = session; });
}

}  // namespace winsim::token
