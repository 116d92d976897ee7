// Whom the security model decides for: the identity, privileges and defaults of a token, as
// the access check and the composition of new descriptors read them.
#pragma once

#include "winsim/security/descriptor.h"
#include "winsim/security/descriptor_view.h"

#include <winsim/api/token.h>

#include <atomic>
#include <bitset>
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
// it counts for: a principal's user and groups, or its restricting SIDs. Immutable once built.
class MembershipSet {
public:
    MembershipSet() = default;
    MembershipSet(const Principal& principal, bool restricted);

    // Whether an allow entry, or a deny entry, naming `sid` applies to this set.
    bool counts_for_allow(const SidView& sid) const { return counts(sid, false); }
    bool counts_for_deny(const SidView& sid) const { return counts(sid, true); }

private:
    struct Entry {
        uint32_t offset;  // of its binary form in bytes_
        BYTE size;
        bool allow;
        bool deny;
    };
    // Inline: the access check asks this of every entry it walks, and most SIDs differ from
    // all of the set's in their last sub-authority, most of them in its low byte.
    bool counts(const SidView& sid, bool deny) const {
        const uint32_t rid = sid.rid();
        if (!low_bytes_.test(rid % 256)) return false;
        for (std::size_t i = 0; i < rids_.size(); ++i)
            if (rids_[i] == rid && same(i, sid, deny)) return true;
        return false;
    }
    bool same(std::size_t entry, const SidView& sid, bool deny) const;
    void add(const Sid& sid, SidUse use);

    // Each entry's last sub-authority, in the entries' order: a search of these tells most
    // SIDs apart before any other comparison.
    std::vector<uint32_t> rids_;
    std::bitset<256> low_bytes_;  // of rids_
    std::vector<Entry> entries_;
    std::vector<BYTE> bytes_;  // the SIDs' binary forms, one after another
};

// What the access check reads of a principal's identity, prepared once.
struct Membership {
    MembershipSet identity;     // the user and the groups
    MembershipSet restricting;  // empty but for a restricted principal
    DWORD integrity_level = 0;  // the label's RID; the default object level without one
    bool labelled = false;      // whether the groups hold a label (S-1-16-integrity_level)
};

// A principal's prepared membership, built on first use under the principal's state lock and
// again after a change announced with forget() under that same lock, so a reader always sees
// one whole state of the groups. A copy prepares its own.
class MembershipCache {
public:
    MembershipCache() = default;
    MembershipCache(const MembershipCache&) {}
    MembershipCache& operator=(const MembershipCache&) { return *this; }
    ~MembershipCache();

    // Thread-safe; takes the principal's state lock when it builds. A membership once handed
    // out stays valid as long as the cache: one forgotten is set aside, not freed, since
    // another thread may still read it.
    const Membership& get(const Principal& principal) const;
    // With the principal's state lock held, after its user, groups or restricting SIDs changed.
    void forget() const;

private:
    mutable std::atomic<const Membership*> current_{nullptr};
    mutable std::vector<const Membership*> retired_;  // under the principal's state lock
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

    // Privileges, the defaults above, the integrity label among the groups (and a token's
    // modified_id and session) are all that change once a token is shared between handles
    // and threads; whoever reads or changes them holds this.
    StateLock state;

    // The user, groups and restricting SIDs as the access check reads them, prepared from one
    // state of them. Set them before the principal is first read, or change them later only
    // with its state held and then groups_changed().
    const Membership& membership() const { return membership_.get(*this); }
    void groups_changed() const { membership_.forget(); }

private:
    MembershipCache membership_;
};

// Whether an allow entry, or a deny entry, naming `sid` applies to the principal, by the
// attributes Windows reads (the SidInToken rule, sid_use above), read from its lists as they
// are (for a principal not yet shared, or with its state held). With `restricted`, the
// principal's restricting SIDs are the list.
bool counts_for_allow(const Principal& principal, const Sid& sid, bool restricted = false);
bool counts_for_deny(const Principal& principal, const Sid& sid, bool restricted = false);

// Whether the principal holds the SID as CheckTokenMembership decides: it counts for an allow
// entry, and for a restricted principal among its restricting SIDs too. Takes its state itself.
bool is_member(const Principal& principal, const Sid& sid);

// The defaults a principal gives the objects it creates, copied under its state lock: a
// shared token's change (SetTokenInformation).
struct ObjectDefaults {
    Sid owner;
    Sid primary_group;
    std::optional<Acl> default_dacl;
};
ObjectDefaults object_defaults(const Principal& principal);

// The integrity label group (SE_GROUP_INTEGRITY), if there is one; for a principal not yet
// shared, or with its state held.
const SidAndAttributes* integrity_label(const Principal& principal);
// The label's SID as it stands (membership().labelled), read without the lock.
std::optional<Sid> integrity_label_sid(const Principal& principal);
// Whether the principal may make `owner` an object's owner: its user, or a group of its with
// SE_GROUP_OWNER that is not deny-only. Takes its state itself.
bool may_assign_owner(const Principal& principal, const Sid& owner);
// For a principal not yet shared, or with its state held.
Privilege* find_privilege(Principal& principal, LUID luid);
const Privilege* find_privilege(const Principal& principal, LUID luid);
// Takes the principal's state itself.
bool holds_enabled_privilege(const Principal& principal, LUID luid);

}  // namespace winsim::security
