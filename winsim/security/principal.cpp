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

MembershipSet::MembershipSet(const Principal& principal, bool restricted) {
    for (bool deny : {false, true}) mark(SECURITY_CREATOR_OWNER_RIGHTS_RID, deny);
    // What each SID counts for is the principal's one membership rule, read once here.
    if (restricted) {
        for (const auto& s : principal.restricted_sids) add(s.sid, sid_use(s, false));
        return;
    }
    add(principal.user.sid, sid_use(principal.user, true));
    for (const auto& g : principal.groups) add(g.sid, sid_use(g, false));
}

void MembershipSet::add(const Sid& sid, SidUse use) {
    if (!use.allow && !use.deny) return;
    const auto offset = static_cast<uint32_t>(bytes_.size());
    bytes_.resize(offset + sid.size());
    sid.write(bytes_.data() + offset);
    entries_.push_back({sid.rid(), offset, static_cast<BYTE>(sid.size()), use.allow, use.deny});
    if (use.allow) mark(sid.rid(), false);
    if (use.deny) mark(sid.rid(), true);
}

bool MembershipSet::listed(const SidView& sid, uint32_t rid, bool deny) const {
    const std::size_t size = sid.size();
    for (const Entry& e : entries_) {
        if (e.rid == rid && (deny ? e.deny : e.allow) && e.size == size &&
            layout::same_words(bytes_.data() + e.offset, sid.data(), size))
            return true;
    }
    return false;
}

const Membership& MembershipCache::prepare(const Principal& principal) const {
    const auto* label = integrity_label(principal);
    // A principal made without a label counts as the default object level: neither above nor
    // below.
    auto* built = new Membership{MembershipSet(principal, false), MembershipSet(principal, true),
                                 label ? label->sid.rid() : DWORD{SECURITY_MANDATORY_MEDIUM_RID}};
    const Membership* expected = nullptr;
    if (prepared_.compare_exchange_strong(expected, built, std::memory_order_acq_rel)) return *built;
    delete built;  // another thread published first
    return *expected;
}

void MembershipCache::reset() { delete prepared_.exchange(nullptr, std::memory_order_acq_rel); }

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
