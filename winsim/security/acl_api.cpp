// Exported ACL functions, working in the caller's ACL buffer.
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/security/acl.h"
#include "winsim/security/layout_fields.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace {

using winsim::fail;
using namespace winsim::security;

using winsim::security::layout::read16;
using winsim::security::layout::write16;

// The caller's ACL may lie at any alignment: its fields are read and written as bytes.
BYTE* acl_bytes(PACL acl) { return reinterpret_cast<BYTE*>(acl); }
std::size_t ace_count(PACL acl) { return read16(acl_bytes(acl) + 4); }

void raise_revision(PACL acl, DWORD revision) {
    BYTE& current = acl_bytes(acl)[0];
    current = static_cast<BYTE>(std::max<DWORD>(current, revision));
}

// The ACL in the caller's buffer, checked as IsValidAcl checks it.
std::optional<Acl> read_acl(PACL acl) {
    if (!acl) return std::nullopt;
    return parse_acl(acl, read16(acl_bytes(acl) + 2));
}

// Byte offset of ACE `index` (or of the end of the ACEs when index is past them).
std::size_t ace_offset(PACL acl, std::size_t index) {
    std::size_t at = sizeof(ACL);
    for (std::size_t i = 0; i < index && i < ace_count(acl); ++i) at += read16(acl_bytes(acl) + at + 2);
    return at;
}

// Inserts raw ACEs at `index` (MAXDWORD or past the end appends); the caller has checked
// them and the ACL.
void splice(PACL acl, DWORD index, const BYTE* aces, std::size_t bytes, std::size_t count) {
    const std::size_t used = ace_offset(acl, ace_count(acl));
    const std::size_t at = ace_offset(acl, std::min<std::size_t>(index, ace_count(acl)));
    BYTE* base = acl_bytes(acl);
    std::memmove(base + at + bytes, base + at, used - at);
    std::memcpy(base + at, aces, bytes);
    write16(base + 4, ace_count(acl) + count);
}

BOOL add_simple_ace(const char* name, PACL pAcl, DWORD revision, DWORD flags, DWORD mask, PSID pSid,
                    BYTE type) {
    return winsim::api_call(name, FALSE, [&]() -> BOOL {
        if (!read_acl(pAcl)) return fail(ERROR_INVALID_ACL);
        if (revision < MIN_ACL_REVISION || revision > MAX_ACL_REVISION) return fail(ERROR_REVISION_MISMATCH);
        if (flags & ~VALID_INHERIT_FLAGS) return fail(ERROR_INVALID_FLAGS);
        auto sid = Sid::from_bytes(pSid);
        if (!sid) return fail(ERROR_INVALID_SID);
        Ace ace;
        ace.type = type;
        ace.flags = static_cast<BYTE>(flags);
        ace.mask = mask;
        ace.sid = std::move(*sid);
        const DWORD error = append_ace(pAcl, revision, ace);
        return error == ERROR_SUCCESS ? TRUE : fail(error);
    });
}

}  // namespace

WINSIM_FAULTABLE("InitializeAcl");
WINSIM_API BOOL WINAPI InitializeAcl(PACL pAcl, DWORD nAclLength, DWORD dwAclRevision) {
    return winsim::api_call("InitializeAcl", FALSE, [&]() -> BOOL {
        if (!pAcl || nAclLength < sizeof(ACL)) return fail(ERROR_INSUFFICIENT_BUFFER);
        if (nAclLength > 0xFFFF) return fail(ERROR_INVALID_PARAMETER);
        if (dwAclRevision < MIN_ACL_REVISION || dwAclRevision > MAX_ACL_REVISION)
            return fail(ERROR_INVALID_PARAMETER);
        BYTE* p = acl_bytes(pAcl);
        p[0] = static_cast<BYTE>(dwAclRevision);
        p[1] = 0;
        // An ACL's size stays a whole number of DWORDs, as ACEs are.
        write16(p + 2, nAclLength & ~DWORD{3});
        write16(p + 4, 0);
        write16(p + 6, 0);
        return TRUE;
    });
}

WINSIM_FAULTABLE("IsValidAcl");
WINSIM_API BOOL WINAPI IsValidAcl(PACL pAcl) {
    return winsim::api_call("IsValidAcl", FALSE, [&]() -> BOOL { return read_acl(pAcl) ? TRUE : FALSE; });
}

WINSIM_FAULTABLE("GetAclInformation");
WINSIM_API BOOL WINAPI GetAclInformation(PACL pAcl, LPVOID pAclInformation, DWORD nAclInformationLength,
                                         ACL_INFORMATION_CLASS dwAclInformationClass) {
    return winsim::api_call("GetAclInformation", FALSE, [&]() -> BOOL {
        auto acl = read_acl(pAcl);
        if (!acl) return fail(ERROR_INVALID_ACL);
        switch (dwAclInformationClass) {
        case AclRevisionInformation: {
            if (!pAclInformation || nAclInformationLength < sizeof(ACL_REVISION_INFORMATION))
                return fail(ERROR_INSUFFICIENT_BUFFER);
            ACL_REVISION_INFORMATION info{acl->revision};
            std::memcpy(pAclInformation, &info, sizeof info);
            return TRUE;
        }
        case AclSizeInformation: {
            if (!pAclInformation || nAclInformationLength < sizeof(ACL_SIZE_INFORMATION))
                return fail(ERROR_INSUFFICIENT_BUFFER);
            const std::size_t in_use = acl->size() - acl->free_bytes;
            ACL_SIZE_INFORMATION info{static_cast<DWORD>(acl->aces.size()), static_cast<DWORD>(in_use),
                                      static_cast<DWORD>(acl->free_bytes)};
            std::memcpy(pAclInformation, &info, sizeof info);
            return TRUE;
        }
        }
        return fail(ERROR_INVALID_PARAMETER);
    });
}

WINSIM_FAULTABLE("GetAce");
WINSIM_API BOOL WINAPI GetAce(PACL pAcl, DWORD dwAceIndex, LPVOID* pAce) {
    return winsim::api_call("GetAce", FALSE, [&]() -> BOOL {
        if (!pAce) return fail(ERROR_INVALID_PARAMETER);
        auto acl = read_acl(pAcl);
        if (!acl) return fail(ERROR_INVALID_ACL);
        if (dwAceIndex >= acl->aces.size()) return fail(ERROR_INVALID_PARAMETER);
        *pAce = acl_bytes(pAcl) + ace_offset(pAcl, dwAceIndex);
        return TRUE;
    });
}

WINSIM_FAULTABLE("AddAce");
WINSIM_API BOOL WINAPI AddAce(PACL pAcl, DWORD dwAceRevision, DWORD dwStartingAceIndex, LPVOID pAceList,
                              DWORD nAceListLength) {
    return winsim::api_call("AddAce", FALSE, [&]() -> BOOL {
        auto acl = read_acl(pAcl);
        if (!acl || !pAceList) return fail(ERROR_INVALID_PARAMETER);
        // Any revision an ACL can have is taken (the first one too); the ACL keeps the higher
        // of its own and the one given, and a revision no ACL has would leave it invalid.
        if (dwAceRevision < ACL_REVISION1 || dwAceRevision > MAX_ACL_REVISION)
            return fail(ERROR_INVALID_PARAMETER);
        const DWORD revision = std::max<DWORD>(acl->revision, dwAceRevision);
        // Every ACE of the list must be whole and of a type the resulting revision allows.
        const auto* list = static_cast<const BYTE*>(pAceList);
        std::size_t at = 0, count = 0;
        while (at < nAceListLength) {
            auto ace = parse_ace(list + at, nAceListLength - at);
            if (!ace) return fail(ERROR_INVALID_PARAMETER);
            if (is_object_ace_type(ace->type) && revision < ACL_REVISION_DS) return fail(ERROR_INVALID_PARAMETER);
            at += read16(list + at + 2);
            ++count;
        }
        if (nAceListLength > acl->free_bytes || acl->aces.size() + count > 0xFFFF)
            return fail(ERROR_INSUFFICIENT_BUFFER);
        splice(pAcl, dwStartingAceIndex, list, nAceListLength, count);
        raise_revision(pAcl, dwAceRevision);
        return TRUE;
    });
}

WINSIM_FAULTABLE("AddAccessAllowedAce");
WINSIM_API BOOL WINAPI AddAccessAllowedAce(PACL pAcl, DWORD dwAceRevision, DWORD AccessMask, PSID pSid) {
    return add_simple_ace("AddAccessAllowedAce", pAcl, dwAceRevision, 0, AccessMask, pSid,
                          ACCESS_ALLOWED_ACE_TYPE);
}

WINSIM_FAULTABLE("AddAccessAllowedAceEx");
WINSIM_API BOOL WINAPI AddAccessAllowedAceEx(PACL pAcl, DWORD dwAceRevision, DWORD AceFlags, DWORD AccessMask,
                                             PSID pSid) {
    return add_simple_ace("AddAccessAllowedAceEx", pAcl, dwAceRevision, AceFlags, AccessMask, pSid,
                          ACCESS_ALLOWED_ACE_TYPE);
}

WINSIM_FAULTABLE("AddAccessDeniedAce");
WINSIM_API BOOL WINAPI AddAccessDeniedAce(PACL pAcl, DWORD dwAceRevision, DWORD AccessMask, PSID pSid) {
    return add_simple_ace("AddAccessDeniedAce", pAcl, dwAceRevision, 0, AccessMask, pSid,
                          ACCESS_DENIED_ACE_TYPE);
}

WINSIM_FAULTABLE("AddAccessDeniedAceEx");
WINSIM_API BOOL WINAPI AddAccessDeniedAceEx(PACL pAcl, DWORD dwAceRevision, DWORD AceFlags, DWORD AccessMask,
                                            PSID pSid) {
    return add_simple_ace("AddAccessDeniedAceEx", pAcl, dwAceRevision, AceFlags, AccessMask, pSid,
                          ACCESS_DENIED_ACE_TYPE);
}
