#include "winsim/security/access_check.h"

#include "winsim/security/privileges.h"

#include <algorithm>

// The steps follow the access check algorithm of MS-DTYP (2.5.3.2) in its order: the rights
// asked, the privileges, the owner, the DACL walk, the restricted pass, the mandatory
// integrity check. Object types and central access policies are not modelled.
namespace winsim::security {

namespace {

constexpr ACCESS_MASK kGenericBits = GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL;
// What a MAXIMUM_ALLOWED request can be granted through the DACL; ACCESS_SYSTEM_SECURITY
// comes only through a privilege, and only when asked for by name.
constexpr ACCESS_MASK kGrantable = STANDARD_RIGHTS_ALL | SPECIFIC_RIGHTS_ALL;
constexpr ACCESS_MASK kOwnerImplicitRights = READ_CONTROL | WRITE_DAC;

// OWNER RIGHTS stands for whoever owns the object. The count first: it turns most SIDs away.
const Sid kOwnerRights = well_known::owner_rights();
bool is_owner_rights(const SidView& sid) { return sid.count() == 1 && sid == kOwnerRights; }

// Whom one pass of the check decides for: the token's user and groups, or its restricting
// SIDs, and whether those hold the object's owner.
struct Trustee {
    const MembershipSet& sids;
    bool is_owner;
};

// Whether an entry naming `sid` applies to the trustee.
bool applies(const Trustee& trustee, const SidView& sid, bool deny) {
    if (is_owner_rights(sid)) return trustee.is_owner;
    return deny ? trustee.sids.counts_for_deny(sid) : trustee.sids.counts_for_allow(sid);
}

// The rights asked: those named, and for MAXIMUM_ALLOWED every right the object can grant
// (under a null DACL all its mapping's GenericAll).
ACCESS_MASK rights_asked(ACCESS_MASK desired, bool null_dacl, const GENERIC_MAPPING& mapping) {
    const ACCESS_MASK named = desired & ~MAXIMUM_ALLOWED;
    if (!(desired & MAXIMUM_ALLOWED)) return named;
    return named | (null_dacl ? mapping.GenericAll : kGrantable);
}

// Step 1, the privileges: ACCESS_SYSTEM_SECURITY only with SeSecurityPrivilege, which refuses
// the whole request without it; WRITE_OWNER with SeTakeOwnershipPrivilege, whatever the DACL
// says. (SeBackupPrivilege and SeRestorePrivilege grant nothing here: AccessCheck does not read
// them.)
struct PrivilegeStep {
    ACCESS_MASK granted = 0;
    bool refused = false;
    std::vector<LUID_AND_ATTRIBUTES> used;
};

PrivilegeStep rights_from_privileges(const Principal& token, ACCESS_MASK named) {
    PrivilegeStep step;
    if (named & ACCESS_SYSTEM_SECURITY) {
        if (!holds_enabled_privilege(token, kSecurityPrivilege)) {
            step.refused = true;
            return step;
        }
        step.granted |= ACCESS_SYSTEM_SECURITY;
        step.used.push_back({kSecurityPrivilege, SE_PRIVILEGE_USED_FOR_ACCESS});
    }
    if ((named & WRITE_OWNER) && holds_enabled_privilege(token, kTakeOwnershipPrivilege)) {
        step.granted |= WRITE_OWNER;
        step.used.push_back({kTakeOwnershipPrivilege, SE_PRIVILEGE_USED_FOR_ACCESS});
    }
    return step;
}

// Step 2, the owner: READ_CONTROL and WRITE_DAC, unless the DACL holds an OWNER RIGHTS entry
// (not inherit-only), which then says what the owner gets. An invalid entry ends the search;
// the walk that follows refuses the descriptor.
ACCESS_MASK owner_implicit_rights(const UncheckedAcl& dacl, const Trustee& trustee, ACCESS_MASK wanted) {
    if (!trustee.is_owner) return 0;
    UncheckedAcl::Walk walk = dacl.walk();
    while (walk.next()) {
        const AceView ace = walk.ace();
        if (!ace.inherit_only() && is_owner_rights(ace.sid())) return 0;
    }
    return kOwnerImplicitRights & wanted;
}

// Step 3, the DACL walk: in order, each allow or deny entry that applies decides the rights
// it names that no earlier entry decided. A named request and MAXIMUM_ALLOWED walk alike,
// each right its own; every entry is checked, those past the decision too. Empty when one is
// invalid.
std::optional<ACCESS_MASK> rights_from_dacl(const UncheckedAcl& dacl, const Trustee& trustee, ACCESS_MASK wanted) {
    ACCESS_MASK undecided = wanted;
    ACCESS_MASK granted = 0;
    UncheckedAcl::Walk walk = dacl.walk();
    while (walk.next()) {
        const AceView ace = walk.ace();
        if (ace.inherit_only()) continue;
        const AceKind kind = ace.info().kind;
        if (kind != AceKind::Allow && kind != AceKind::Deny) continue;
        const ACCESS_MASK decided = ace.mask() & undecided;
        if (!decided || !applies(trustee, ace.sid(), kind == AceKind::Deny)) continue;
        if (kind == AceKind::Allow) granted |= decided;
        undecided &= ~decided;
    }
    if (walk.invalid()) return std::nullopt;
    return granted;
}

// Steps 2 and 3 for one trustee. A null DACL grants all that is asked.
std::optional<ACCESS_MASK> discretionary_rights(const DescriptorForAccessCheck& descriptor, const Trustee& trustee,
                                                ACCESS_MASK wanted) {
    if (!descriptor.dacl()) return wanted;
    const ACCESS_MASK implicit = owner_implicit_rights(*descriptor.dacl(), trustee, wanted);
    const auto walked = rights_from_dacl(*descriptor.dacl(), trustee, wanted & ~implicit);
    if (!walked) return std::nullopt;
    return implicit | *walked;
}

// Step 5, the mandatory integrity check: the rights a token below the object's integrity
// level loses to the object's label (or to the default one, no write up).
ACCESS_MASK mandatory_denied(const DescriptorForAccessCheck& descriptor, const Principal& token,
                             const Membership& membership, const GENERIC_MAPPING& mapping) {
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
    if (membership.integrity_level >= object_level) return 0;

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

AccessCheckResult check_access(const DescriptorForAccessCheck& descriptor, const Principal& token,
                               ACCESS_MASK desired, const GENERIC_MAPPING& mapping) {
    AccessCheckResult result;
    if (desired & kGenericBits) {
        result.error = ERROR_GENERIC_NOT_MAPPED;
        return result;
    }
    if (!descriptor.owner() || !descriptor.group()) {
        result.error = ERROR_INVALID_SECURITY_DESCR;
        return result;
    }
    const ACCESS_MASK named = desired & ~MAXIMUM_ALLOWED;
    const ACCESS_MASK wanted = rights_asked(desired, !descriptor.dacl(), mapping);

    PrivilegeStep privileges = rights_from_privileges(token, named);
    if (privileges.refused) {
        if (descriptor.dacl() && !descriptor.dacl()->entries_valid()) result.error = ERROR_INVALID_SECURITY_DESCR;
        result.denial = ERROR_PRIVILEGE_NOT_HELD;
        return result;
    }

    const Membership& membership = token.membership();
    const SidView& owner = *descriptor.owner();
    const Trustee identity{membership.identity, membership.identity.counts_for_allow(owner)};
    const auto by_dacl = discretionary_rights(descriptor, identity, wanted & ~privileges.granted);
    if (!by_dacl) {
        result.error = ERROR_INVALID_SECURITY_DESCR;
        return result;
    }
    ACCESS_MASK granted = privileges.granted | *by_dacl;

    // Step 4, the restricted pass: a restricted token gets only what its restricting SIDs are
    // granted too.
    if (!token.restricted_sids.empty()) {
        const Trustee restricting{membership.restricting, membership.restricting.counts_for_allow(owner)};
        const auto restricted = discretionary_rights(descriptor, restricting, wanted & ~privileges.granted);
        if (!restricted) {
            result.error = ERROR_INVALID_SECURITY_DESCR;
            return result;
        }
        granted &= privileges.granted | *restricted | unrestricted_rights(token, mapping);
    }

    // Step 5: the mandatory integrity check.
    granted &= ~mandatory_denied(descriptor, token, membership, mapping);

    if ((named & ~granted) != 0 || granted == 0) return result;
    result.granted = true;
    result.granted_access = (desired & MAXIMUM_ALLOWED) ? granted : named;
    result.privileges_used = std::move(privileges.used);
    return result;
}

AccessCheckResult check_access(const DescriptorView& descriptor, const Principal& token, ACCESS_MASK desired,
                               const GENERIC_MAPPING& mapping) {
    return check_access(DescriptorForAccessCheck(descriptor), token, desired, mapping);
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

bool sacl_audits(const DescriptorForAccessCheck& descriptor, const Principal& token, ACCESS_MASK access,
                 bool success, const GENERIC_MAPPING& mapping) {
    if (!descriptor.sacl_present() || !descriptor.sacl()) return false;
    const MembershipSet& identity = token.membership().identity;
    const bool is_owner = descriptor.owner() && identity.counts_for_allow(*descriptor.owner());
    const BYTE outcome = success ? SUCCESSFUL_ACCESS_ACE_FLAG : FAILED_ACCESS_ACE_FLAG;
    const AclView& sacl = *descriptor.sacl();
    return std::any_of(sacl.begin(), sacl.end(), [&](const AceView& ace) {
        if (ace.info().kind != AceKind::Audit || ace.inherit_only() || !(ace.flags() & outcome) ||
            (map_generic(ace.mask(), mapping) & access) == 0)
            return false;
        // Deny-only groups count, as for a deny entry: an audit records who tried, whatever
        // they may do.
        const SidView sid = ace.sid();
        return is_owner_rights(sid) ? is_owner : identity.counts_for_deny(sid);
    });
}

}  // namespace winsim::security
