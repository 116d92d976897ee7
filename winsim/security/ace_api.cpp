// Exported functions that add audit, label and object entries to an ACL, find its free space
// and remove an entry, in the caller's ACL buffer.
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/security/acl.h"
#include "winsim/security/layout_fields.h"
#include "winsim/security/sid.h"

#include <windows.h>

namespace {

using winsim::fail;
using namespace winsim::security;

bool valid_acl(PACL acl) { return acl && parse_acl(acl, layout::read16(reinterpret_cast<BYTE*>(acl) + 2)); }

BYTE audit_flags(BOOL success, BOOL failure) {
    return static_cast<BYTE>((success ? SUCCESSFUL_ACCESS_ACE_FLAG : 0) | (failure ? FAILED_ACCESS_ACE_FLAG : 0));
}

// Checks what every form takes, then appends the entry.
BOOL add(PACL acl, DWORD revision, DWORD flags, DWORD allowed_flags, PSID sid, Ace& ace) {
    if (!valid_acl(acl)) return fail(ERROR_INVALID_ACL);
    if (flags & ~allowed_flags) return fail(ERROR_INVALID_FLAGS);
    auto read = Sid::from_bytes(sid);
    if (!sid || !read) return fail(ERROR_INVALID_SID);
    ace.flags = static_cast<BYTE>(ace.flags | flags);
    ace.sid = *read;
    const DWORD error = append_ace(acl, revision, ace);
    return error == ERROR_SUCCESS ? TRUE : fail(error);
}

constexpr DWORD kAuditFlags = VALID_INHERIT_FLAGS | SUCCESSFUL_ACCESS_ACE_FLAG | FAILED_ACCESS_ACE_FLAG;

BOOL add_object(PACL acl, DWORD revision, BYTE type, DWORD flags, DWORD allowed_flags, DWORD mask,
                const GUID* object_type, const GUID* inherited_object_type, PSID sid, BYTE extra_flags) {
    Ace ace;
    ace.type = type;
    ace.mask = mask;
    ace.flags = extra_flags;
    // A GUID not given is left out of the entry, and its flag unset.
    if (object_type) {
        ace.object_flags |= ACE_OBJECT_TYPE_PRESENT;
        ace.object_type = *object_type;
    }
    if (inherited_object_type) {
        ace.object_flags |= ACE_INHERITED_OBJECT_TYPE_PRESENT;
        ace.inherited_object_type = *inherited_object_type;
    }
    return add(acl, revision, flags, allowed_flags, sid, ace);
}

}  // namespace

WINSIM_FAULTABLE("AddAuditAccessAce");
WINSIM_API BOOL WINAPI AddAuditAccessAce(PACL pAcl, DWORD dwAceRevision, DWORD dwAccessMask, PSID pSid,
                                         BOOL bAuditSuccess, BOOL bAuditFailure) {
    return winsim::api_call("AddAuditAccessAce", FALSE, [&]() -> BOOL {
        Ace ace;
        ace.type = SYSTEM_AUDIT_ACE_TYPE;
        ace.mask = dwAccessMask;
        ace.flags = audit_flags(bAuditSuccess, bAuditFailure);
        return add(pAcl, dwAceRevision, 0, 0, pSid, ace);
    });
}

WINSIM_FAULTABLE("AddAuditAccessAceEx");
WINSIM_API BOOL WINAPI AddAuditAccessAceEx(PACL pAcl, DWORD dwAceRevision, DWORD AceFlags, DWORD dwAccessMask,
                                           PSID pSid, BOOL bAuditSuccess, BOOL bAuditFailure) {
    return winsim::api_call("AddAuditAccessAceEx", FALSE, [&]() -> BOOL {
        Ace ace;
        ace.type = SYSTEM_AUDIT_ACE_TYPE;
        ace.mask = dwAccessMask;
        ace.flags = audit_flags(bAuditSuccess, bAuditFailure);
        return add(pAcl, dwAceRevision, AceFlags, kAuditFlags, pSid, ace);
    });
}

WINSIM_FAULTABLE("AddMandatoryAce");
WINSIM_API BOOL WINAPI AddMandatoryAce(PACL pAcl, DWORD dwAceRevision, DWORD AceFlags, DWORD MandatoryPolicy,
                                       PSID pLabelSid) {
    return winsim::api_call("AddMandatoryAce", FALSE, [&]() -> BOOL {
        if (MandatoryPolicy & ~SYSTEM_MANDATORY_LABEL_VALID_MASK) return fail(ERROR_INVALID_PARAMETER);
        // Only an integrity level's SID (S-1-16-level) may label an object.
        auto label = Sid::from_bytes(pLabelSid);
        const Sid any_level = well_known::mandatory_label(0);
        if (pLabelSid && label &&
            (label->authority() != any_level.authority() || label->sub_authorities().size() != 1))
            return fail(ERROR_INVALID_LABEL);
        Ace ace;
        ace.type = SYSTEM_MANDATORY_LABEL_ACE_TYPE;
        ace.mask = MandatoryPolicy;
        return add(pAcl, dwAceRevision, AceFlags, VALID_INHERIT_FLAGS, pLabelSid, ace);
    });
}

WINSIM_FAULTABLE("AddAccessAllowedObjectAce");
WINSIM_API BOOL WINAPI AddAccessAllowedObjectAce(PACL pAcl, DWORD dwAceRevision, DWORD AceFlags,
                                                 DWORD AccessMask, GUID* ObjectTypeGuid,
                                                 GUID* InheritedObjectTypeGuid, PSID pSid) {
    return winsim::api_call("AddAccessAllowedObjectAce", FALSE, [&]() -> BOOL {
        return add_object(pAcl, dwAceRevision, ACCESS_ALLOWED_OBJECT_ACE_TYPE, AceFlags, VALID_INHERIT_FLAGS,
                          AccessMask, ObjectTypeGuid, InheritedObjectTypeGuid, pSid, 0);
    });
}

WINSIM_FAULTABLE("AddAccessDeniedObjectAce");
WINSIM_API BOOL WINAPI AddAccessDeniedObjectAce(PACL pAcl, DWORD dwAceRevision, DWORD AceFlags,
                                                DWORD AccessMask, GUID* ObjectTypeGuid,
                                                GUID* InheritedObjectTypeGuid, PSID pSid) {
    return winsim::api_call("AddAccessDeniedObjectAce", FALSE, [&]() -> BOOL {
        return add_object(pAcl, dwAceRevision, ACCESS_DENIED_OBJECT_ACE_TYPE, AceFlags, VALID_INHERIT_FLAGS,
                          AccessMask, ObjectTypeGuid, InheritedObjectTypeGuid, pSid, 0);
    });
}

WINSIM_FAULTABLE("AddAuditAccessObjectAce");
WINSIM_API BOOL WINAPI AddAuditAccessObjectAce(PACL pAcl, DWORD dwAceRevision, DWORD AceFlags, DWORD AccessMask,
                                               GUID* ObjectTypeGuid, GUID* InheritedObjectTypeGuid, PSID pSid,
                                               BOOL bAuditSuccess, BOOL bAuditFailure) {
    return winsim::api_call("AddAuditAccessObjectAce", FALSE, [&]() -> BOOL {
        return add_object(pAcl, dwAceRevision, SYSTEM_AUDIT_OBJECT_ACE_TYPE, AceFlags, kAuditFlags, AccessMask,
                          ObjectTypeGuid, InheritedObjectTypeGuid, pSid, audit_flags(bAuditSuccess, bAuditFailure));
    });
}

WINSIM_FAULTABLE("FindFirstFreeAce");
WINSIM_API BOOL WINAPI FindFirstFreeAce(PACL pAcl, LPVOID* pAce) {
    return winsim::api_call("FindFirstFreeAce", FALSE, [&]() -> BOOL {
        if (!pAce) return fail(ERROR_INVALID_PARAMETER);
        if (!valid_acl(pAcl)) return fail(ERROR_INVALID_ACL);
        auto* base = reinterpret_cast<BYTE*>(pAcl);
        const std::size_t used = used_bytes(pAcl);
        // An ACL its entries fill has no free byte to point at.
        *pAce = used < layout::read16(base + 2) ? base + used : nullptr;
        return TRUE;
    });
}

WINSIM_FAULTABLE("DeleteAce");
WINSIM_API BOOL WINAPI DeleteAce(PACL pAcl, DWORD dwAceIndex) {
    return winsim::api_call("DeleteAce", FALSE, [&]() -> BOOL {
        if (!valid_acl(pAcl)) return fail(ERROR_INVALID_ACL);
        if (!delete_ace(pAcl, dwAceIndex)) return fail(ERROR_INVALID_PARAMETER);
        return TRUE;
    });
}
