#include "winsim/safer/level_tokens.h"

#include "winsim/token/logon.h"
#include "winsim/token/restricted_token.h"

#include <winsafer.h>

#include <algorithm>
#include <span>

namespace winsim::safer {

namespace {

namespace wk = security::well_known;
using security::Sid;
using token::Token;

// The built-in groups that carry administrative power; every level below FULLYTRUSTED keeps
// them for deny entries only, as a filtered administrator's token does.
std::vector<Sid> administrative_groups() {
    std::vector<Sid> sids = token::uac_filtered_groups();
    sids.push_back(wk::local_account_and_administrator());
    return sids;
}

// NORMALUSER keeps what a standard user's logon holds and removes every other privilege.
std::vector<LUID> privileges_beyond_standard(const Token& source) {
    std::vector<LUID> removed;
    const auto held = source.hold();
    for (const auto& p : held.privileges()) {
        const bool standard = std::any_of(
            std::begin(token::kStandardUserPrivileges), std::end(token::kStandardUserPrivileges),
            [&](const token::NamedPrivilege& kept) { return kernel::same_luid(kept.luid, p.luid); });
        if (!standard) removed.push_back(p.luid);
    }
    return removed;
}

// The well-known groups the restricted levels let code act as, and the logon session.
std::vector<Sid> open_groups(const Token& source) {
    std::vector<Sid> sids = {wk::everyone(), wk::builtin_users(), wk::interactive(),
                             wk::authenticated_users(), wk::restricted()};
    for (const auto& group : source.groups) {
        if ((group.attributes & SE_GROUP_LOGON_ID) == SE_GROUP_LOGON_ID) sids.push_back(group.sid);
    }
    return sids;
}

void cap_integrity(Token& token, uint32_t ceiling) {
    for (auto& group : token.groups) {
        if (!(group.attributes & SE_GROUP_INTEGRITY)) continue;
        if (group.sid.rid() > ceiling) group.sid = wk::mandatory_label(ceiling);
    }
}

// Restricted code must still reach the objects it creates itself.
security::Acl restricted_default_dacl(const Sid& user) {
    security::Acl acl = token::logon_default_dacl(user);
    security::Ace ace;
    ace.type = ACCESS_ALLOWED_ACE_TYPE;
    ace.mask = GENERIC_ALL;
    ace.sid = wk::restricted();
    acl.aces.push_back(std::move(ace));
    return acl;
}

std::shared_ptr<Token> as_primary(std::shared_ptr<Token> token) {
    token->type = TokenPrimary;
    token->impersonation_level = SecurityAnonymous;
    token->security = token::token_security(*token);
    return token;
}

// What is left of an administrator's full token is a limited one.
std::shared_ptr<Token> lowered(std::shared_ptr<Token> token) {
    if (token->elevation_type == TokenElevationTypeFull) token->elevation_type = TokenElevationTypeLimited;
    return as_primary(std::move(token));
}

LevelToken normal_user(const Token& source) {
    token::Restriction r;
    r.deny_only = administrative_groups();
    r.removed_privileges = privileges_beyond_standard(source);
    auto token = token::restrict(source, r);
    cap_integrity(*token, SECURITY_MANDATORY_MEDIUM_RID);
    token->default_dacl = token::logon_default_dacl(token->user.sid);
    return {lowered(std::move(token)), 0};
}

LevelToken restricted(const Token& source, bool with_user) {
    token::Restriction r;
    r.flags = DISABLE_MAX_PRIVILEGE;
    r.deny_only = administrative_groups();
    if (with_user) r.restricting.push_back(source.user.sid);
    for (auto& sid : open_groups(source)) r.restricting.push_back(std::move(sid));
    auto token = token::restrict(source, r);
    cap_integrity(*token, SECURITY_MANDATORY_LOW_RID);
    token->default_dacl = restricted_default_dacl(token->user.sid);
    return {lowered(std::move(token)), DISABLE_MAX_PRIVILEGE};
}

uint32_t integrity_rid(const Token& token) {
    const auto* label = token::integrity_label(token);
    return label ? label->sid.rid() : SECURITY_MANDATORY_MEDIUM_RID;
}

}  // namespace

LevelToken compute_level_token(const Token& shared, DWORD level) {
    // One state of a token other threads may be changing (its integrity level).
    const auto copy = token::snapshot(shared);
    const Token& source = *copy;
    switch (level) {
    case SAFER_LEVELID_FULLYTRUSTED:
        return {as_primary(token::duplicate(source, TokenPrimary, SecurityAnonymous)), 0};
    case SAFER_LEVELID_NORMALUSER: return normal_user(source);
    case SAFER_LEVELID_CONSTRAINED: return restricted(source, true);
    case SAFER_LEVELID_UNTRUSTED: return restricted(source, false);
    default: return {};
    }
}

bool is_more_restrictive(const Token& shared_result, const Token& shared_source) {
    // One state of each, as other threads may change either.
    const auto result_copy = token::snapshot(shared_result);
    const auto source_copy = token::snapshot(shared_source);
    const Token& result = *result_copy;
    const Token& source = *source_copy;
    if (result.user != source.user || result.groups.size() != source.groups.size()) return true;
    for (std::size_t i = 0; i < result.groups.size(); ++i) {
        if (result.groups[i].sid != source.groups[i].sid ||
            result.groups[i].attributes != source.groups[i].attributes)
            return true;
    }
    if (result.restricted_sids != source.restricted_sids) return true;
    const std::vector<token::Privilege> before = source.hold().privileges();
    const std::vector<token::Privilege> after = result.hold().privileges();
    if (after.size() != before.size()) return true;
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (!kernel::same_luid(after[i].luid, before[i].luid) || after[i].attributes != before[i].attributes)
            return true;
    }
    return integrity_rid(result) < integrity_rid(source);
}

}  // namespace winsim::safer
