#include "winsim/security/principal.h"

#include <algorithm>
#include <memory>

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

bool counts_for_allow(const Principal& principal, const Sid& sid, bool restricted) {
    if (restricted) return counts_in(principal.restricted_sids, sid, false);
    return (principal.user.sid == sid && sid_use(principal.user, true).allow) ||
           counts_in(principal.groups, sid, false);
}

bool counts_for_deny(const Principal& principal, const Sid& sid, bool restricted) {
    if (restricted) return counts_in(principal.restricted_sids, sid, true);
    return (principal.user.sid == sid && sid_use(principal.user, true).deny) ||
           counts_in(principal.groups, sid, true);
}

bool is_member(const Principal& principal, const Sid& sid) {
    std::lock_guard guard(principal.state.mutex());
    if (!counts_for_allow(principal, sid)) return false;
    return principal.restricted_sids.empty() || counts_for_allow(principal, sid, true);
}

MembershipSet::MembershipSet(const Principal& principal, bool restricted) {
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
    rids_.push_back(sid.rid());
    low_bytes_.set(sid.rid() % 256);
    entries_.push_back({offset, static_cast<BYTE>(sid.size()), use.allow, use.deny});
}

bool MembershipSet::same(std::size_t entry, const SidView& sid, bool deny) const {
    const Entry& e = entries_[entry];
    return (deny ? e.deny : e.allow) && e.size == sid.size() &&
           layout::same_words(bytes_.data() + e.offset, sid.data(), e.size);
}

MembershipCache::~MembershipCache() {
    delete current_.load(std::memory_order_relaxed);
    for (const Membership* old : retired_) delete old;
}

const Membership& MembershipCache::get(const Principal& principal) const {
    if (const Membership* ready = current_.load(std::memory_order_acquire)) return *ready;
    // Built and published under the state lock, so no membership of an older state can be
    // published after a change has forgotten it.
    std::lock_guard guard(principal.state.mutex());
    if (const Membership* ready = current_.load(std::memory_order_relaxed)) return *ready;
    const auto* label = integrity_label(principal);
    // A principal made without a label counts as the default object level: neither above nor
    // below.
    const auto* built = new Membership{MembershipSet(principal, false), MembershipSet(principal, true),
                                       label ? label->sid.rid() : DWORD{SECURITY_MANDATORY_MEDIUM_RID},
                                       label != nullptr};
    current_.store(built, std::memory_order_release);
    return *built;
}

void MembershipCache::forget() const {
    if (const Membership* old = current_.exchange(nullptr, std::memory_order_acq_rel)) retired_.push_back(old);
}

const SidAndAttributes* integrity_label(const Principal& principal) {
    for (const auto& group : principal.groups) {
        if (group.attributes & SE_GROUP_INTEGRITY) return &group;
    }
    return nullptr;
}

std::optional<Sid> integrity_label_sid(const Principal& principal) {
    const Membership& membership = principal.membership();
    if (!membership.labelled) return std::nullopt;
    return well_known::mandatory_label(membership.integrity_level);
}

bool may_assign_owner(const Principal& principal, const Sid& owner) {
    if (principal.user.sid == owner) return true;
    std::lock_guard guard(principal.state.mutex());
    return std::any_of(principal.groups.begin(), principal.groups.end(), [&](const SidAndAttributes& g) {
        return g.sid == owner && (g.attributes & SE_GROUP_OWNER) && !(g.attributes & SE_GROUP_USE_FOR_DENY_ONLY);
    });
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

ObjectDefaults object_defaults(const Principal& principal) {
    std::lock_guard guard(principal.state.mutex());
    return {principal.owner, principal.primary_group, principal.default_dacl};
}

}  // namespace winsim::security
