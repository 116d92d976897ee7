#include "winsim/security/access_check.h"

#include "winsim/security/privileges.h"

#include <algorithm>

namespace winsim::security {

namespace {

constexpr ACCESS_MASK kGenericBits = GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL;
// What a MAXIMUM_ALLOWED request can be granted through the DACL; ACCESS_SYSTEM_SECURITY
// comes only through a privilege, and only when asked for by name.
constexpr ACCESS_MASK kGrantable = STANDARD_RIGHTS_ALL | SPECIFIC_RIGHTS_ALL;
constexpr ACCESS_MASK kOwnerImplicitRights = READ_CONTROL | WRITE_DAC;

// OWNER RIGHTS (S-1-3-4) stands for whoever owns the object.
bool is_owner_rights(const SidView& sid) {
    // The authority last: many SIDs have one sub-authority, few of them 4.
    return sid.count() == 1 && sid.sub_authority(0) == 4 && sid.authority() == 3;
}

// One pass of the DACL walk: what it still wants, what it has been refused. An entry whose mask
// holds no bit still wanted cannot change the pass's outcome, so its SID is never compared.
struct Pass {
    const MembershipSet* sids = nullptr;
    bool is_owner = false;
    ACCESS_MASK implicit = 0;
    ACCESS_MASK wanted = 0;
    ACCESS_MASK still_wanted = 0;
    ACCESS_MASK denied = 0;

    // Out of line so that the walk keeps its state in registers; reached only past the filter.
    [[gnu::noinline]] bool matches(SidView sid, uint32_t rid, bool deny) const {
        return is_owner_rights(sid) ? is_owner : sids->listed(sid, rid, deny);
    }

    ACCESS_MASK granted() const { return implicit | (wanted & ~still_wanted & ~denied); }
};

// Whether the DACL holds an OWNER RIGHTS entry (not inherit-only), which turns the owner's
// implicit rights off. Only a walk for an owner (kLook) looks, so that no other walk pays.
template <bool kLook>
struct OwnerRights {
    bool found = false;

    void see(const AceView& ace, const SidView& sid) {
        if (kLook && !ace.inherit_only() && is_owner_rights(sid)) found = true;
    }
};

// The entries past the decision: checked, and searched for OWNER RIGHTS. False when one is
// invalid.
template <bool kLook>
bool walk_rest(const BYTE* acl, const BYTE* p, std::size_t left, OwnerRights<kLook>& owner_rights) {
    const BYTE revision = acl[0];
    const BYTE* const end = acl + layout::read16(acl + 2);
    for (; left; --left) {
        if (!ace_fits(p, static_cast<std::size_t>(end - p), revision)) return false;
        const AceView ace(p);
        owner_rights.see(ace, ace.sid());
        p += ace.size();
    }
    return true;
}

// Both passes in one walk; a token without restricting SIDs has only the first. The walk
// checks each entry before it reads it, and the entries past the decision after it, so that a
// caller's ACL is read once; false when one is invalid. Out of line, away from the rest of the
// check, so that the loop has the registers to itself.
template <bool kBoth, bool kLook>
[[gnu::noinline]] bool walk_dacl(const BYTE* acl, Pass& normal, Pass& restricted,
                                 OwnerRights<kLook>& owner_rights) {
    const MembershipSet& first_set = *normal.sids;
    const MembershipSet* second_set = restricted.sids;
    ACCESS_MASK want1 = normal.still_wanted;
    ACCESS_MASK want2 = kBoth ? restricted.still_wanted : 0;
    ACCESS_MASK denied1 = 0;
    ACCESS_MASK denied2 = 0;
    // An entry whose SID one of the passes holds takes its bits from what that pass still
    // wants; a deny refuses them for good.
    const auto match = [&](SidView sid, ACCESS_MASK mask, bool deny) {
        const ACCESS_MASK first = mask & want1;
        const ACCESS_MASK second = kBoth ? mask & want2 : 0;
        if (!(first | second)) return;
        const uint32_t rid = sid.rid();
        if (first && first_set.may_hold(rid, deny) && normal.matches(sid, rid, deny)) {
            if (deny) denied1 |= first;
            want1 &= ~mask;
        }
        if (kBoth && second && second_set->may_hold(rid, deny) && restricted.matches(sid, rid, deny)) {
            if (deny) denied2 |= second;
            want2 &= ~mask;
        }
    };
    const BYTE revision = acl[0];
    const BYTE* const end = acl + layout::read16(acl + 2);
    const BYTE* p = acl + sizeof(ACL);
    std::size_t left = layout::read16(acl + 4);
    for (; left && (want1 | want2); --left) {
        const AceView ace(p);
        if (!ace_fits(p, static_cast<std::size_t>(end - p), revision)) return false;
        p += ace.size();
        if (ace.inherit_only()) continue;
        // Nearly every entry is a plain allow or deny, told by its type alone with its SID
        // after the mask; the table is read only for the others.
        if (ace.type() <= ACCESS_DENIED_ACE_TYPE) {
            owner_rights.see(ace, ace.plain_sid());
            // Each kind with its own copy of the match, so that each reads its own filter.
            if (ace.type() == ACCESS_DENIED_ACE_TYPE)
                match(ace.plain_sid(), ace.mask(), true);
            else
                match(ace.plain_sid(), ace.mask(), false);
            continue;
        }
        owner_rights.see(ace, ace.sid());
        const AceKind kind = ace.info().kind;
        if (kind == AceKind::Allow || kind == AceKind::Deny)
            match(ace.sid(), ace.mask(), kind == AceKind::Deny);
    }
    normal.still_wanted = want1;
    normal.denied |= denied1;
    if (kBoth) {
        restricted.still_wanted = want2;
        restricted.denied |= denied2;
    }
    return walk_rest(acl, p, left, owner_rights);
}

// A present DACL that is not null, checked or not.
bool has_dacl(const DescriptorView& descriptor) {
    return descriptor.dacl_present() && (descriptor.dacl() || descriptor.unchecked_dacl());
}

// Whether every part of the descriptor has been found valid, for a check that ends before its
// walk would have checked the DACL: a descriptor is refused as invalid whatever else decides.
bool dacl_checked(const DescriptorView& descriptor) {
    const BYTE* acl = descriptor.unchecked_dacl();
    std::size_t at = sizeof(ACL);
    return !acl || AclView::entries_fit(acl, at, layout::read16(acl + 4));
}

// One walk of the DACL for both passes: allows remove bits from what is still wanted, denies
// of bits still wanted refuse them for good. Then the owner step: the owner holds READ_CONTROL
// and WRITE_DAC unless an OWNER RIGHTS entry says otherwise. Each bit's outcome is its own, so
// the walk may decide the owner's implicit bits too; the step then grants them whatever the
// walk found. False when the DACL, read only now, is invalid.
bool discretionary_access(const DescriptorView& descriptor, Pass& normal, Pass& restricted,
                          ACCESS_MASK wanted) {
    Pass* passes[] = {&normal, &restricted};
    if (!has_dacl(descriptor)) {  // a null DACL
        for (Pass* p : passes) p->implicit = wanted;
        return true;
    }
    for (Pass* p : passes) p->wanted = p->still_wanted = wanted;
    // A checked ACL is checked again: that costs less than a second kind of walk.
    const BYTE* acl = descriptor.dacl() ? descriptor.dacl()->data() : descriptor.unchecked_dacl();
    const bool both = restricted.sids != nullptr;
    bool found = false;
    if (normal.is_owner || restricted.is_owner) {
        OwnerRights<true> owner_rights;
        const bool valid = both ? walk_dacl<true>(acl, normal, restricted, owner_rights)
                                : walk_dacl<false>(acl, normal, restricted, owner_rights);
        if (!valid) return false;
        found = owner_rights.found;
    } else {
        OwnerRights<false> none;
        const bool valid = both ? walk_dacl<true>(acl, normal, restricted, none)
                                : walk_dacl<false>(acl, normal, restricted, none);
        if (!valid) return false;
    }
    for (Pass* p : passes) {
        if (p->sids && p->is_owner && !found) p->implicit = kOwnerImplicitRights & wanted;
    }
    return true;
}

// The rights the mandatory integrity policy takes away from this token on this object.
ACCESS_MASK mandatory_denied(const DescriptorView& descriptor, const Principal& token,
                             const GENERIC_MAPPING& mapping) {
    if (!(token.mandatory_policy & TOKEN_MANDATORY_POLICY_NO_WRITE_UP)) return 0;
    DWORD object_level = SECURITY_MANDATORY_MEDIUM_RID;
    ACCESS_MASK policy = SYSTEM_MANDATORY_LABEL_NO_WRITE_UP;
    if (descriptor.sacl_present() && descriptor.sacl()) {
        const AclView& sacl = *descriptor.sacl();
        auto label = std::find_if(sacl.begin(), sacl.end(), [](const AceView& ace) {
            return ace.info().kind == AceKind::Label && !ace.inherit_only();
        });
        if (label != sacl.end()) {
            object_level = (*label).sid().rid();
            policy = (*label).mask();
        }
    }
    if (token.membership().integrity_level >= object_level) return 0;

    // Writing is more than the mapping's write rights: the standard rights that change the
    // object or its descriptor, and whatever else full access holds beyond reading and
    // executing (a folder's FILE_DELETE_CHILD), as the documented check allows a lower
    // caller only the read and execute rights its label leaves it.
    const ACCESS_MASK reading = map_generic(GENERIC_READ, mapping);
    const ACCESS_MASK executing = map_generic(GENERIC_EXECUTE, mapping);
    const ACCESS_MASK writing = map_generic(GENERIC_WRITE, mapping) | DELETE | WRITE_DAC | WRITE_OWNER |
                                (map_generic(GENERIC_ALL, mapping) & ~(reading | executing));
    struct Rule {
        ACCESS_MASK flag;
        ACCESS_MASK rights;
    };
    const Rule rules[] = {
        {SYSTEM_MANDATORY_LABEL_NO_WRITE_UP, writing},
        {SYSTEM_MANDATORY_LABEL_NO_READ_UP, reading},
        {SYSTEM_MANDATORY_LABEL_NO_EXECUTE_UP, executing},
    };
    // A right shared with a kind of access the label still allows (READ_CONTROL is in every
    // file mapping) stays allowed.
    ACCESS_MASK refused = 0;
    ACCESS_MASK allowed = 0;
    for (const Rule& rule : rules) {
        (policy & rule.flag ? refused : allowed) |= rule.rights;
    }
    return refused & ~allowed;
}

}  // namespace

ACCESS_MASK map_generic(ACCESS_MASK mask, const GENERIC_MAPPING& mapping) {
    struct Entry {
        ACCESS_MASK generic;
        ACCESS_MASK mapped;
    };
    const Entry entries[] = {
        {GENERIC_READ, mapping.GenericRead},
        {GENERIC_WRITE, mapping.GenericWrite},
        {GENERIC_EXECUTE, mapping.GenericExecute},
        {GENERIC_ALL, mapping.GenericAll},
    };
    for (const Entry& e : entries) {
        if (mask & e.generic) mask = (mask & ~e.generic) | e.mapped;
    }
    return mask;
}

namespace {

// What a write-restricted principal's restricting SIDs leave alone: all but the object's write
// rights (its GenericWrite without the reading rights every mapping puts there) and the
// standard rights that change or delete it.
ACCESS_MASK unrestricted_rights(const Principal& token, const GENERIC_MAPPING& mapping) {
    if (!token.write_restricted) return 0;
    const ACCESS_MASK writes =
        (mapping.GenericWrite & ~(READ_CONTROL | SYNCHRONIZE)) | WRITE_DAC | WRITE_OWNER | DELETE;
    return ~writes;
}

}  // namespace

AccessCheckResult check_access(const DescriptorView& descriptor, const Principal& token, ACCESS_MASK desired,
                               const GENERIC_MAPPING& mapping) {
    AccessCheckResult result;
    if (desired & kGenericBits) {
        result.error = ERROR_GENERIC_NOT_MAPPED;
        return result;
    }
    if (!descriptor.owner() || !descriptor.group()) {
        result.error = ERROR_INVALID_SECURITY_DESCR;
        return result;
    }

    const bool maximum = (desired & MAXIMUM_ALLOWED) != 0;
    const ACCESS_MASK named = desired & ~MAXIMUM_ALLOWED;
    // A null DACL grants everything the object has: its mapping's GenericAll.
    const bool null_dacl = !has_dacl(descriptor);
    const ACCESS_MASK wanted = named | (maximum ? (null_dacl ? mapping.GenericAll : kGrantable) : 0);

    // Privileges first: they grant what the DACL may not, and their absence refuses outright.
    struct PrivilegeRight {
        ACCESS_MASK right;
        LUID luid;
        bool required;  // without it the right cannot be had at all
    };
    constexpr PrivilegeRight kPrivilegeRights[] = {
        {ACCESS_SYSTEM_SECURITY, kSecurityPrivilege, true},
        {WRITE_OWNER, kTakeOwnershipPrivilege, false},
    };
    ACCESS_MASK by_privilege = 0;
    std::vector<LUID_AND_ATTRIBUTES> used;
    for (const PrivilegeRight& p : kPrivilegeRights) {
        if (!(named & p.right)) continue;
        const LUID luid = p.luid;
        if (holds_enabled_privilege(token, luid)) {
            by_privilege |= p.right;
            used.push_back({luid, SE_PRIVILEGE_USED_FOR_ACCESS});
        } else if (p.required) {
            if (!dacl_checked(descriptor)) result.error = ERROR_INVALID_SECURITY_DESCR;
            result.denial = ERROR_PRIVILEGE_NOT_HELD;
            return result;
        }
    }

    const SidView& owner = *descriptor.owner();
    const Membership& membership = token.membership();
    Pass normal{.sids = &membership.identity};
    normal.is_owner = membership.identity.holds(owner, false);
    Pass restricted;
    if (!token.restricted_sids.empty()) {
        restricted.sids = &membership.restricting;
        restricted.is_owner = membership.restricting.holds(owner, false);
    }
    if (!discretionary_access(descriptor, normal, restricted, wanted & ~by_privilege)) {
        result.error = ERROR_INVALID_SECURITY_DESCR;
        return result;
    }

    ACCESS_MASK granted = by_privilege | normal.granted();
    if (restricted.sids) granted &= by_privilege | restricted.granted() | unrestricted_rights(token, mapping);
    granted &= ~mandatory_denied(descriptor, token, mapping);

    if ((named & ~granted) != 0 || granted == 0) return result;
    result.granted = true;
    result.granted_access = maximum ? granted : named;
    result.privileges_used = std::move(used);
    return result;
}

AccessCheckResult check_access(const SecurityDescriptor& descriptor, const Principal& token,
                               ACCESS_MASK desired, const GENERIC_MAPPING& mapping) {
    const std::vector<BYTE> bytes = viewable_bytes(descriptor);
    const auto view = DescriptorView::read(bytes.data(), bytes.size());
    if (!view) {
        AccessCheckResult result;
        result.error = ERROR_INVALID_SECURITY_DESCR;
        return result;
    }
    return check_access(*view, token, desired, mapping);
}

bool sacl_audits(const DescriptorView& descriptor, const Principal& token, ACCESS_MASK access, bool success,
                 const GENERIC_MAPPING& mapping) {
    if (!descriptor.sacl_present() || !descriptor.sacl()) return false;
    const MembershipSet& identity = token.membership().identity;
    const bool is_owner = descriptor.owner() && identity.holds(*descriptor.owner(), false);
    const BYTE outcome = success ? SUCCESSFUL_ACCESS_ACE_FLAG : FAILED_ACCESS_ACE_FLAG;
    const AclView& sacl = *descriptor.sacl();
    return std::any_of(sacl.begin(), sacl.end(), [&](const AceView& ace) {
        if (ace.info().kind != AceKind::Audit || ace.inherit_only() || !(ace.flags() & outcome) ||
            (map_generic(ace.mask(), mapping) & access) == 0)
            return false;
        // Deny-only groups count: an audit records who tried, whatever they may do.
        const SidView sid = ace.sid();
        return is_owner_rights(sid) ? is_owner : identity.holds(sid, true);
    });
}

}  // namespace winsim::security
