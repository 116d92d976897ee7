// Whom the security model decides for: the identity, privileges and defaults of a token, as
// the access check and the composition of new descriptors read them.
#pragma once

#include "winsim/security/descriptor.h"

#include <winsim/api/token.h>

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

struct Principal {
    SidAndAttributes user;
    std::vector<SidAndAttributes> groups;  // Windows' order; the integrity label among them
    std::vector<SidAndAttributes> restricted_sids;
    std::vector<Privilege> privileges;

    Sid owner;          // the default owner of objects it creates
    Sid primary_group;  // the default primary group
    std::optional<Acl> default_dacl;
    DWORD mandatory_policy = TOKEN_MANDATORY_POLICY_NO_WRITE_UP | TOKEN_MANDATORY_POLICY_NEW_PROCESS_MIN;

    // Privileges (and a token's modified_id) are all that change once a token is shared
    // between handles and threads; whoever reads or changes them holds this.
    StateLock state;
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
