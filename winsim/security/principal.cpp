#include "winsim/security/principal.h"

#include <algorithm>

namespace winsim::security {

namespace {

bool counts_for(SidUse use, bool deny) { return deny ? use.deny : use.allow; }

bool counts_in(const std::vector<SidAndAttributes>& list, const Sid& sid, bool deny) {
    return std::any_of(list.begin(), list.end(), [&](const SidAndAttributes& entry) {
        return entry.sid == sid && counts_for(sid_use(entry, false), deny);
    });
}

}  // namespace

SidUse sid_use(const SidAndAttributes& entry, bool is_user) {
    if (is_user) return {!(entry.attributes & SE_GROUP_USE_FOR_DENY_ONLY), true};
    if (entry.attributes & SE_GROUP_INTEGRITY) return {};
    return {(entry.attributes & SE_GROUP_ENABLED) != 0,
            (entry.attributes & (SE_GROUP_ENABLED | SE_GROUP_USE_FOR_DENY_ONLY)) != 0};
}

bool sid_counts(const Principal& principal, const Sid& sid, bool deny, bool restricted) {
    if (restricted) return counts_in(principal.restricted_sids, sid, deny);
    if (principal.user.sid == sid && counts_for(sid_use(principal.user, true), deny)) return true;
    return counts_in(principal.groups, sid, deny);
}

bool is_member(const Principal& principal, const Sid& sid) {
    if (!sid_counts(principal, sid, false, false)) return false;
    return principal.restricted_sids.empty() || sid_counts(principal, sid, false, true);
}

const SidAndAttributes* integrity_label(const Principal& principal) {
    for (const auto& group : principal.groups) {
        if (group.attributes & SE_GROUP_INTEGRITY) return &group;
    }
    return nullptr;
}

Privilege* find_privilege(Principal& principal, LUID luid) {
    for (auto& p : principal.privileges) {
        if (p.luid.LowPart == luid.LowPart && p.luid.HighPart == luid.HighPart) return &p;
    }
    return nullptr;
}

const Privilege* find_privilege(const Principal& principal, LUID luid) {
    return find_privilege(const_cast<Principal&>(principal), luid);
}

bool holds_enabled_privilege(const Principal& principal, LUID luid) {
    std::lock_guard guard(principal.state.mutex());
    const Privilege* p = find_privilege(principal, luid);
    return p && (p->attributes & SE_PRIVILEGE_ENABLED);
}

}  // namespace winsim::security
