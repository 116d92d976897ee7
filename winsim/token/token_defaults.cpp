#include "winsim/token/token_defaults.h"

#include <algorithm>

namespace winsim::token {

namespace {

// Applies `apply` to the held token, renewing its modified id unless it refuses.
template <class Change>
DWORD change(Token& token, Change&& apply) {
    const LUID modified = allocate_luid();
    const auto held = token.hold();
    const DWORD error = apply(held);
    if (error == ERROR_SUCCESS) held.modified_id() = modified;
    return error;
}

}  // namespace

DWORD set_default_owner(Token& token, const security::Sid& owner) {
    if (!security::may_assign_owner(token, owner)) return ERROR_INVALID_OWNER;
    return change(token, [&](const Token::Held& held) {
        held.owner() = owner;
        return DWORD{ERROR_SUCCESS};
    });
}

DWORD set_primary_group(Token& token, const security::Sid& group) {
    return change(token, [&](const Token::Held& held) {
        const bool listed = std::any_of(held.groups().begin(), held.groups().end(),
                                        [&](const SidAndAttributes& g) { return g.sid == group; });
        if (group != token.user.sid && !listed) return DWORD{ERROR_INVALID_PRIMARY_GROUP};
        held.primary_group() = group;
        return DWORD{ERROR_SUCCESS};
    });
}

void set_default_dacl(Token& token, std::optional<security::Acl> dacl) {
    change(token, [&](const Token::Held& held) {
        held.default_dacl() = std::move(dacl);
        return DWORD{ERROR_SUCCESS};
    });
}

void set_session_id(Token& token, DWORD session) {
    change(token, [&](const Token::Held& held) {
        held.session_id() = session;
        return DWORD{ERROR_SUCCESS};
    });
}

DWORD set_integrity_level(Token& token, const security::Sid& label, bool may_raise) {
    return change(token, [&](const Token::Held& held) {
        const auto* old = integrity_label(token);
        // A token without a label stands at the default object level.
        const DWORD current = old ? old->sid.rid() : DWORD{SECURITY_MANDATORY_MEDIUM_RID};
        if (label.rid() > current && !may_raise) return DWORD{ERROR_PRIVILEGE_NOT_HELD};
        held.set_integrity_label(label);
        return DWORD{ERROR_SUCCESS};
    });
}

}  // namespace winsim::token
