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

const Sid& owner_rights_sid() {
    static const Sid sid = well_known::owner_rights();
    return sid;
}

// The SIDs one pass of the check matches ACEs against: the token's user and groups, or, in
// the second pass of a restricted token, its restricting SIDs.
class Pass {
public:
    Pass(const Principal& token, bool restricted, const Sid& owner)
        : token_(token), restricted_(restricted), is_owner_(holds(owner, false)) {}

    bool is_owner() const { return is_owner_; }

    // Deny-only groups match deny ACEs only. OWNER RIGHTS stands for whoever owns the object.
    bool matches(const Sid& sid, bool deny) const {
        if (sid == owner_rights_sid()) return is_owner_;
        return holds(sid, deny);
    }

private:
    bool holds(const Sid& sid, bool deny) const { return sid_counts(token_, sid, deny, restricted_); }

    const Principal& token_;
    bool restricted_;
    bool is_owner_;
};

enum class AceKind { Allow, Deny, Other };

// Object ACEs reach here without an object type list, so they count as their plain kind.
// Callback conditions are not evaluated: an unknown condition never grants and always denies.
AceKind kind_of(BYTE type) {
    switch (type) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE: return AceKind::Allow;
    case ACCESS_DENIED_ACE_TYPE:
    case ACCESS_DENIED_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE: return AceKind::Deny;
    default: return AceKind::Other;
    }
}

bool has_owner_rights_ace(const Acl& dacl) {
    return std::any_of(dacl.aces.begin(), dacl.aces.end(), [](const Ace& ace) {
        return !(ace.flags & INHERIT_ONLY_ACE) && ace.sid == owner_rights_sid();
    });
}

// The part of `wanted` that the DACL grants the principal: allows remove bits from what is
// still wanted, denies of bits still wanted refuse them for good.
ACCESS_MASK walk_dacl(const Acl& dacl, const Pass& principal, ACCESS_MASK wanted) {
    ACCESS_MASK still_wanted = wanted;
    ACCESS_MASK denied = 0;
    for (const Ace& ace : dacl.aces) {
        if (still_wanted == 0) break;
        if (ace.flags & INHERIT_ONLY_ACE) continue;
        switch (kind_of(ace.type)) {
        case AceKind::Allow:
            if (principal.matches(ace.sid, false)) still_wanted &= ~ace.mask;
            break;
        case AceKind::Deny:
            if (principal.matches(ace.sid, true)) {
                denied |= ace.mask & still_wanted;
                still_wanted &= ~ace.mask;
            }
            break;
        case AceKind::Other: break;
        }
    }
    return wanted & ~still_wanted & ~denied;
}

// The owner step, then the DACL, for one pass.
ACCESS_MASK discretionary_access(const SecurityDescriptor& descriptor, const Pass& principal,
                                 ACCESS_MASK wanted) {
    if (!descriptor.dacl_present() || !descriptor.dacl) return wanted;  // a null DACL
    ACCESS_MASK implicit = 0;
    if (principal.is_owner() && !has_owner_rights_ace(*descriptor.dacl))
        implicit = kOwnerImplicitRights & wanted;
    return implicit | walk_dacl(*descriptor.dacl, principal, wanted & ~implicit);
}

DWORD token_integrity(const Principal& token) {
    // A token made without a label counts as the default object level: neither above nor below.
    const auto* label = integrity_label(token);
    return label ? label->sid.rid() : SECURITY_MANDATORY_MEDIUM_RID;
}

// The rights the mandatory integrity policy takes away from this token on this object.
ACCESS_MASK mandatory_denied(const SecurityDescriptor& descriptor, const Principal& token,
                             const GENERIC_MAPPING& mapping) {
    if (!(token.mandatory_policy & TOKEN_MANDATORY_POLICY_NO_WRITE_UP)) return 0;
    DWORD object_level = SECURITY_MANDATORY_MEDIUM_RID;
    ACCESS_MASK policy = SYSTEM_MANDATORY_LABEL_NO_WRITE_UP;
    if (descriptor.sacl_present() && descriptor.sacl) {
        auto label =
            std::find_if(descriptor.sacl->aces.begin(), descriptor.sacl->aces.end(), [](const Ace& ace) {
                return ace.type == SYSTEM_MANDATORY_LABEL_ACE_TYPE && !(ace.flags & INHERIT_ONLY_ACE);
            });
        if (label != descriptor.sacl->aces.end()) {
            object_level = label->sid.rid();
            policy = label->mask;
        }
    }
    if (token_integrity(token) >= object_level) return 0;

    struct Rule {
        ACCESS_MASK flag;
        ACCESS_MASK generic;
    };
    constexpr Rule kRules[] = {
        {SYSTEM_MANDATORY_LABEL_NO_WRITE_UP, GENERIC_WRITE},
        {SYSTEM_MANDATORY_LABEL_NO_READ_UP, GENERIC_READ},
        {SYSTEM_MANDATORY_LABEL_NO_EXECUTE_UP, GENERIC_EXECUTE},
    };
    // A right shared with a kind of access the label still allows (READ_CONTROL is in every
    // file mapping) stays allowed.
    ACCESS_MASK refused = 0;
    ACCESS_MASK allowed = 0;
    for (const Rule& rule : kRules) {
        (policy & rule.flag ? refused : allowed) |= map_generic(rule.generic, mapping);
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

AccessCheckResult check_access(const SecurityDescriptor& descriptor, const Principal& token,
                               ACCESS_MASK desired, const GENERIC_MAPPING& mapping) {
    AccessCheckResult result;
    if (desired & kGenericBits) {
        result.error = ERROR_GENERIC_NOT_MAPPED;
        return result;
    }
    if (!descriptor.owner || !descriptor.group) {
        result.error = ERROR_INVALID_SECURITY_DESCR;
        return result;
    }

    const bool maximum = (desired & MAXIMUM_ALLOWED) != 0;
    const ACCESS_MASK named = desired & ~MAXIMUM_ALLOWED;
    // A null DACL grants everything the object has: its mapping's GenericAll.
    const bool null_dacl = !descriptor.dacl_present() || !descriptor.dacl;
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
            result.denial = ERROR_PRIVILEGE_NOT_HELD;
            return result;
        }
    }

    const ACCESS_MASK rest = wanted & ~by_privilege;
    ACCESS_MASK granted =
        by_privilege | discretionary_access(descriptor, Pass(token, false, *descriptor.owner), rest);
    if (!token.restricted_sids.empty()) {
        granted &=
            by_privilege | discretionary_access(descriptor, Pass(token, true, *descriptor.owner), rest);
    }
    granted &= ~mandatory_denied(descriptor, token, mapping);

    if ((named & ~granted) != 0 || granted == 0) return result;
    result.granted = true;
    result.granted_access = maximum ? granted : named;
    result.privileges_used = std::move(used);
    return result;
}

bool sacl_audits(const SecurityDescriptor& descriptor, const Principal& token, ACCESS_MASK access,
                 bool success, const GENERIC_MAPPING& mapping) {
    if (!descriptor.sacl_present() || !descriptor.sacl) return false;
    const Sid no_owner;
    const Pass principal(token, false, descriptor.owner ? *descriptor.owner : no_owner);
    const BYTE outcome = success ? SUCCESSFUL_ACCESS_ACE_FLAG : FAILED_ACCESS_ACE_FLAG;
    return std::any_of(descriptor.sacl->aces.begin(), descriptor.sacl->aces.end(), [&](const Ace& ace) {
        const bool audit_type = ace.type == SYSTEM_AUDIT_ACE_TYPE || ace.type == SYSTEM_AUDIT_OBJECT_ACE_TYPE;
        // Deny-only groups count: an audit records who tried, whatever they may do.
        return audit_type && !(ace.flags & INHERIT_ONLY_ACE) && (ace.flags & outcome) &&
               (map_generic(ace.mask, mapping) & access) != 0 && principal.matches(ace.sid, true);
    });
}

}  // namespace winsim::security
