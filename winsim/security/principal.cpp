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

namespace {

MembershipSource source_of(const Principal& principal) {
    return {principal.user, principal.groups, principal.restricted_sids};
}

bool built_from(const Membership& membership, const Principal& principal) {
    const MembershipSource& source = membership.source;
    return source.user == principal.user && source.groups == principal.groups &&
           source.restricted_sids == principal.restricted_sids;
}

}  // namespace

MembershipCache::~MembershipCache() {
    delete current_.load(std::memory_order_relaxed);
    for (const Membership* old : retired_) delete old;
}

const Membership& MembershipCache::get(const Principal& principal) const {
    if (const Membership* ready = current_.load(std::memory_order_acquire); ready && built_from(*ready, principal))
        return *ready;
    const auto* label = integrity_label(principal);
    // A principal made without a label counts as the default object level: neither above nor
    // below.
    auto built = std::make_unique<const Membership>(
        Membership{source_of(principal), MembershipSet(principal, false), MembershipSet(principal, true),
                   label ? label->sid.rid() : DWORD{SECURITY_MANDATORY_MEDIUM_RID}});
    std::lock_guard guard(retired_lock_);
    const Membership* current = current_.load(std::memory_order_relaxed);
    if (current && built_from(*current, principal)) return *current;  // another thread was first
    if (current) retired_.push_back(current);
    current_.store(built.get(), std::memory_order_release);
    return *built.release();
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

ObjectDefaults object_defaults(const Principal& principal) {
    std::lock_guard guard(principal.state.mutex());
    return {principal.owner, principal.primary_group, principal.default_dacl};
}

}  // namespace winsim::security
