// Whom the security model decides for: the identity, privileges and defaults of a token, as
// the access check and the composition of new descriptors read them.
#pragma once

#include "winsim/security/descriptor.h"
#include "winsim/security/descriptor_view.h"

#include <winsim/api/token.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace winsim::security {

struct SidAndAttributes {
    Sid sid;
    DWORD attributes = 0;
    friend bool operator==(const SidAndAttributes&, const SidAndAttributes&) = default;
};

struct Privilege {
    LUID luid{};
    DWORD attributes = 0;
};

// A lock that a copy does not share: each copy of a principal guards its own state.
class StateLock {
public:
    StateLock() = default;
    StateLock(const StateLock&) {}
    StateLock& operator=(const StateLock&) { return *this; }
    std::mutex& mutex() const { return mutex_; }

private:
    mutable std::mutex mutex_;
};

// What one of the principal's entries counts for, by the attributes Windows reads (the
// SidInToken rule): an enabled entry counts for both kinds of ACE; a deny-only one for deny
// ACEs only; the integrity label never. The user counts for deny ACEs always, for allows
// unless it is deny-only.
struct SidUse {
    bool allow = false;
    bool deny = false;
};
SidUse sid_use(const SidAndAttributes& entry, bool is_user);

struct Principal;

// The SIDs one pass of the access check matches entries against, each with the kinds of entry
// it counts for: a principal's user and groups, or its restricting SIDs. A filter on the last
// sub-authority, one for each kind of entry, turns most foreign SIDs away before any
// comparison, so a long DACL costs a few instructions per entry. Immutable once built.
class MembershipSet {
public:
    MembershipSet() = default;
    MembershipSet(const Principal& principal, bool restricted);

    // True for every SID the set holds for this kind of entry, and for OWNER RIGHTS, whose
    // slot is marked too: a walk needs this one test before its slow path.
    bool may_hold(uint32_t rid, bool deny) const {
        const unsigned s = slot(rid);
        return (filter_[deny][s / 64] >> (s % 64)) & 1;
    }
    // Whether the set holds `sid` (whose last sub-authority is `rid`) for this kind of entry.
    bool listed(const SidView& sid, uint32_t rid, bool deny) const;
    bool holds(const SidView& sid, bool deny) const {
        const uint32_t rid = sid.rid();
        return may_hold(rid, deny) && listed(sid, rid, deny);
    }

private:
    struct Entry {
        uint32_t rid;
        uint32_t offset;  // of its binary form in bytes_
        BYTE size;
        bool allow;
        bool deny;
    };
    static unsigned slot(uint32_t rid) { return (rid * 0x9E3779B1u) >> 24; }  // 0…255
    void add(const Sid& sid, SidUse use);
    void mark(uint32_t rid, bool deny) { filter_[deny][slot(rid) / 64] |= uint64_t{1} << (slot(rid) % 64); }

    std::vector<Entry> entries_;
    std::vector<BYTE> bytes_;     // the SIDs' binary forms, one after another
    uint64_t filter_[2][4] = {};  // for allows, for denies
};

// What the access check reads of a principal's identity, prepared once.
struct Membership {
    MembershipSet identity;     // the user and the groups
    MembershipSet restricting;  // empty but for a restricted principal
    DWORD integrity_level = 0;  // the label's RID; the default object level without one
};

// A principal's prepared membership, built on first use. A copy prepares its own, so a
// principal copied and then changed never reads its source's.
class MembershipCache {
public:
    MembershipCache() = default;
    MembershipCache(const MembershipCache&) {}
    MembershipCache& operator=(const MembershipCache&) {
        reset();
        return *this;
    }
    ~MembershipCache() { reset(); }

    // Thread-safe: concurrent first users may each build one; the first published is kept and
    // every reader sees a whole one.
    const Membership& get(const Principal& principal) const {
        const Membership* ready = prepared_.load(std::memory_order_acquire);
        return ready ? *ready : prepare(principal);
    }
    // Drops it, to be rebuilt on next use; only while no other thread reads the principal.
    void reset();

private:
    const Membership& prepare(const Principal& principal) const;
    mutable std::atomic<const Membership*> prepared_{nullptr};
};

struct Principal {
    SidAndAttributes user;
    std::vector<SidAndAttributes> groups;  // Windows' order; the integrity label among them
    std::vector<SidAndAttributes> restricted_sids;
    // The restricting SIDs count for write access alone (CreateRestrictedToken's WRITE_RESTRICTED).
    bool write_restricted = false;
    std::vector<Privilege> privileges;

    Sid owner;          // the default owner of objects it creates
    Sid primary_group;  // the default primary group
    std::optional<Acl> default_dacl;
    DWORD mandatory_policy = TOKEN_MANDATORY_POLICY_NO_WRITE_UP | TOKEN_MANDATORY_POLICY_NEW_PROCESS_MIN;

    // Privileges (and a token's modified_id) are all that change once a token is shared
    // between handles and threads; whoever reads or changes them holds this.
    StateLock state;

    // The user, groups and restricting SIDs as the access check reads them. Whoever changes
    // those (only before the principal is shared) calls sids_changed() afterwards.
    const Membership& membership() const { return membership_.get(*this); }
    void sids_changed() { membership_.reset(); }

private:
    MembershipCache membership_;
};

// Whether `sid` counts for the principal when an ACE names it, by the attributes Windows
// reads (the SidInToken rule): an enabled entry counts; a deny-only one counts for deny ACEs
// only; the integrity label never. The user counts unless it is deny-only. With `restricted`,
// the principal's restricting SIDs are the list, under the same rule.
bool sid_counts(const Principal& principal, const Sid& sid, bool deny, bool restricted);

// Whether the principal holds the SID as CheckTokenMembership decides: it counts for an allow
// ACE, and for a restricted principal among its restricting SIDs too.
bool is_member(const Principal& principal, const Sid& sid);

// The integrity label group (SE_GROUP_INTEGRITY), if there is one.
const SidAndAttributes* integrity_label(const Principal& principal);
// For a principal not yet shared, or with its state held.
Privilege* find_privilege(Principal& principal, LUID luid);
const Privilege* find_privilege(const Principal& principal, LUID luid);
// Takes the principal's state itself.
bool holds_enabled_privilege(const Principal& principal, LUID luid);

}  // namespace winsim::security
