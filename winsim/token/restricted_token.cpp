#include "winsim/token/restricted_token.h"

#include "winsim/security/privileges.h"

#include <algorithm>

namespace winsim::token {

namespace {

bool listed(const std::vector<security::Sid>& list, const security::Sid& sid) {
    return std::find(list.begin(), list.end(), sid) != list.end();
}

// A deny-only entry counts in no grant, so it keeps no enabled or owner bits.
void make_deny_only(DWORD& attributes) {
    attributes &= ~static_cast<DWORD>(SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED |
                                      SE_GROUP_OWNER);
    attributes |= SE_GROUP_USE_FOR_DENY_ONLY;
}

void disable_sids(Token& token, const std::vector<security::Sid>& sids) {
    if (listed(sids, token.user.sid)) make_deny_only(token.user.attributes);
    for (auto& group : token.groups) {
        if (group.attributes & SE_GROUP_INTEGRITY) continue;
        if (listed(sids, group.sid)) make_deny_only(group.attributes);
    }
}

void remove_privileges(Token& token, const Restriction& restriction) {
    const LUID change_notify = security::privilege_luid(L"SeChangeNotifyPrivilege");
    std::erase_if(token.hold().privileges(), [&](const Privilege& p) {
        if (restriction.flags & DISABLE_MAX_PRIVILEGE) return !kernel::same_luid(p.luid, change_notify);
        return std::any_of(restriction.removed_privileges.begin(), restriction.removed_privileges.end(),
                           [&](LUID removed) { return kernel::same_luid(removed, p.luid); });
    });
}

void add_restricting_sids(Token& token, const std::vector<security::Sid>& sids) {
    if (sids.empty()) return;
    const bool already_restricted = !token.restricted_sids.empty();
    std::vector<SidAndAttributes> result;
    for (const auto& sid : sids) {
        if (std::any_of(result.begin(), result.end(),
                        [&](const SidAndAttributes& e) { return e.sid == sid; }))
            continue;
        // A restricted token can only become more restricted.
        if (already_restricted && std::none_of(token.restricted_sids.begin(), token.restricted_sids.end(),
                                               [&](const SidAndAttributes& e) { return e.sid == sid; }))
            continue;
        result.push_back({sid, kRestrictingSidAttributes});
    }
    token.restricted_sids = std::move(result);
}

bool is_deny_only(const Token& token, const security::Sid& sid) {
    if (token.user.sid == sid) return token.user.attributes & SE_GROUP_USE_FOR_DENY_ONLY;
    for (const auto& group : token.groups) {
        if (group.sid == sid) return group.attributes & SE_GROUP_USE_FOR_DENY_ONLY;
    }
    return false;
}

}  // namespace

std::shared_ptr<Token> restrict(const Token& source, const Restriction& restriction) {
    auto token = snapshot(source);
    token->token_id = allocate_luid();
    token->hold().modified_id() = allocate_luid();
    token->parent_token_id = lineage(source);
    token->filtered = true;
    // Once inert, a token's restricted copies stay so.
    if (restriction.flags & SANDBOX_INERT) token->sandbox_inert = true;
    // A partner token would lead back to what the restriction took away.
    token->linked = nullptr;

    disable_sids(*token, restriction.deny_only);
    remove_privileges(*token, restriction);
    const bool was_restricted = !token->restricted_sids.empty();
    add_restricting_sids(*token, restriction.restricting);
    const bool write_only = restriction.flags & WRITE_RESTRICTED;
    token->write_restricted =
        !token->restricted_sids.empty() && write_only && (!was_restricted || source.write_restricted);

    if (is_deny_only(*token, token->owner)) token->owner = token->user.sid;
    if (is_deny_only(*token, security::well_known::builtin_administrators())) token->elevated = false;
    token->security = token_security(*token);
    return token;
}

bool is_restricted(const Token& token) { return !token.restricted_sids.empty(); }

}  // namespace winsim::token
