// Exported functions that name trustees and build access lists from them. They live above the
// security area because a trustee may be a name, resolved against the account database.
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/kernel/local_memory.h"
#include "winsim/lsa/accounts.h"
#include "winsim/lsa/names.h"
#include "winsim/lsa/trustee_records.h"
#include "winsim/security/ace_types.h"
#include "winsim/security/acl.h"
#include "winsim/security/descriptor.h"
#include "winsim/security/sid.h"

#include <aclapi.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using winsim::security::Ace;
using winsim::security::Acl;
using winsim::security::ExplicitChange;
using winsim::security::Sid;

// The name Windows gives the caller's own user as a trustee.
constexpr std::wstring_view kCurrentUser = L"CURRENT_USER";

// The user of the token the caller acts with, through the exported token functions.
std::optional<Sid> current_user() {
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
        !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return std::nullopt;
    alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD length = 0;
    const BOOL read = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length);
    CloseHandle(token);
    if (!read) return std::nullopt;
    return Sid::from_bytes(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
}

constexpr DWORD kObjectsPresent = ACE_OBJECT_TYPE_PRESENT | ACE_INHERITED_OBJECT_TYPE_PRESENT;

// What a trustee names: a SID, and for the object forms the GUIDs of the object ACE it gives.
struct Resolved {
    Sid sid;
    bool object = false;
    DWORD objects_present = 0;
    GUID object_type{};
    GUID inherited_object_type{};
};

DWORD resolve_name(const wchar_t* name, Sid& out) {
    if (!name) return ERROR_INVALID_PARAMETER;
    if (winsim::lsa::equal_names(name, kCurrentUser)) {
        auto sid = current_user();
        if (!sid) return ERROR_NO_TOKEN;
        out = *sid;
        return ERROR_SUCCESS;
    }
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sid_size = sizeof sid;
    WCHAR domain[256];
    DWORD domain_size = 256;
    SID_NAME_USE use;
    if (!LookupAccountNameW(nullptr, name, sid, &sid_size, domain, &domain_size, &use)) return ERROR_NONE_MAPPED;
    out = *Sid::from_bytes(sid);
    return ERROR_SUCCESS;
}

// What a trustee names, or the error Windows gives for it.
DWORD resolve(const TRUSTEE_W* trustee, Resolved& out) {
    if (!trustee) return ERROR_INVALID_PARAMETER;
    // Windows documents multiple trustees as unsupported.
    if (trustee->pMultipleTrustee || trustee->MultipleTrusteeOperation != NO_MULTIPLE_TRUSTEE)
        return ERROR_INVALID_PARAMETER;
    switch (trustee->TrusteeForm) {
    case TRUSTEE_IS_SID: {
        auto sid = trustee->ptstrName ? Sid::from_bytes(trustee->ptstrName) : std::nullopt;
        if (!sid) return ERROR_INVALID_SID;
        out.sid = *sid;
        return ERROR_SUCCESS;
    }
    case TRUSTEE_IS_NAME: return resolve_name(trustee->ptstrName, out.sid);
    case TRUSTEE_IS_OBJECTS_AND_SID: {
        const auto* objects = reinterpret_cast<const OBJECTS_AND_SID*>(trustee->ptstrName);
        if (!objects || (objects->ObjectsPresent & ~kObjectsPresent)) return ERROR_INVALID_PARAMETER;
        auto sid = objects->pSid ? Sid::from_bytes(objects->pSid) : std::nullopt;
        if (!sid) return ERROR_INVALID_SID;
        out.sid = *sid;
        out.object = true;
        out.objects_present = objects->ObjectsPresent;
        // A GUID whose bit is not set is ignored, as documented: it is not read into the entry.
        if (objects->ObjectsPresent & ACE_OBJECT_TYPE_PRESENT) out.object_type = objects->ObjectTypeGuid;
        if (objects->ObjectsPresent & ACE_INHERITED_OBJECT_TYPE_PRESENT)
            out.inherited_object_type = objects->InheritedObjectTypeGuid;
        return ERROR_SUCCESS;
    }
    case TRUSTEE_IS_OBJECTS_AND_NAME: {
        const auto* objects = reinterpret_cast<const OBJECTS_AND_NAME_W*>(trustee->ptstrName);
        if (!objects || (objects->ObjectsPresent & ~kObjectsPresent)) return ERROR_INVALID_PARAMETER;
        // Type names are the directory schema's; a machine with no directory has no GUID for
        // them, and an entry without the GUID asked for would protect more than was meant.
        if (objects->ObjectsPresent) return ERROR_NOT_SUPPORTED;
        if (const DWORD error = resolve_name(objects->ptstrName, out.sid); error != ERROR_SUCCESS) return error;
        out.object = true;
        return ERROR_SUCCESS;
    }
    default: return ERROR_INVALID_PARAMETER;
    }
}

// A trustee that must be a SID alone (an owner, a group, the trustee of effective rights):
// the object forms' GUIDs would be dropped, so they are refused.
DWORD resolve_plain(const TRUSTEE_W* trustee, Sid& out) {
    Resolved resolved;
    if (const DWORD error = resolve(trustee, resolved); error != ERROR_SUCCESS) return error;
    if (resolved.object) return ERROR_INVALID_PARAMETER;
    out = std::move(resolved.sid);
    return ERROR_SUCCESS;
}

std::optional<ExplicitChange::Mode> mode_of(DWORD mode) {
    using Mode = ExplicitChange::Mode;
    switch (mode) {
    case GRANT_ACCESS: return Mode::Grant;
    case SET_ACCESS: return Mode::Set;
    case DENY_ACCESS: return Mode::Deny;
    case REVOKE_ACCESS: return Mode::Revoke;
    case SET_AUDIT_SUCCESS: return Mode::AuditSuccess;
    case SET_AUDIT_FAILURE: return Mode::AuditFailure;
    // Windows lets the two audit modes be combined.
    case SET_AUDIT_SUCCESS | SET_AUDIT_FAILURE: return Mode::AuditBoth;
    }
    return std::nullopt;
}

// The caller's entries as changes; NOT_USED_ACCESS entries are skipped.
DWORD read_changes(ULONG count, const EXPLICIT_ACCESS_W* list, std::vector<ExplicitChange>& out) {
    if (count && !list) return ERROR_INVALID_PARAMETER;
    for (ULONG i = 0; i < count; ++i) {
        const EXPLICIT_ACCESS_W& entry = list[i];
        DWORD mode_value = 0;
        std::memcpy(&mode_value, &entry.grfAccessMode, sizeof mode_value);
        if (mode_value == NOT_USED_ACCESS) continue;
        const auto mode = mode_of(mode_value);
        if (!mode || (entry.grfInheritance & ~DWORD{VALID_INHERIT_FLAGS})) return ERROR_INVALID_PARAMETER;
        ExplicitChange change;
        change.mode = *mode;
        change.mask = entry.grfAccessPermissions;
        change.inheritance = static_cast<BYTE>(entry.grfInheritance);
        Resolved trustee;
        if (const DWORD error = resolve(&entry.Trustee, trustee); error != ERROR_SUCCESS) return error;
        change.sid = std::move(trustee.sid);
        change.object = trustee.object;
        change.objects_present = trustee.objects_present;
        change.object_type = trustee.object_type;
        change.inherited_object_type = trustee.inherited_object_type;
        out.push_back(std::move(change));
    }
    return ERROR_SUCCESS;
}

std::optional<Acl> read_acl(PACL acl) {
    if (!acl) return std::nullopt;
    WORD size = 0;
    std::memcpy(&size, reinterpret_cast<const BYTE*>(acl) + 2, sizeof size);
    return winsim::security::parse_acl(acl, size);
}

// A new ACL of the caller's in local memory.
DWORD hand_out(const Acl& acl, PACL* out) {
    if (!acl.fits_layout()) return ERROR_INVALID_PARAMETER;
    void* block = winsim::local::alloc(acl.size(), true);
    if (!block) return ERROR_NOT_ENOUGH_MEMORY;
    acl.write(static_cast<BYTE*>(block));
    *out = static_cast<PACL>(block);
    return ERROR_SUCCESS;
}

TRUSTEE_TYPE trustee_type(const Sid& sid) {
    const auto account = winsim::lsa::lookup_sid(sid);
    if (!account) return TRUSTEE_IS_UNKNOWN;
    switch (account->use) {
    case SidTypeUser: return TRUSTEE_IS_USER;
    case SidTypeGroup: return TRUSTEE_IS_GROUP;
    case SidTypeDomain: return TRUSTEE_IS_DOMAIN;
    case SidTypeAlias: return TRUSTEE_IS_ALIAS;
    case SidTypeWellKnownGroup: return TRUSTEE_IS_WELL_KNOWN_GROUP;
    case SidTypeDeletedAccount: return TRUSTEE_IS_DELETED;
    case SidTypeInvalid: return TRUSTEE_IS_INVALID;
    case SidTypeComputer: return TRUSTEE_IS_COMPUTER;
    default: return TRUSTEE_IS_UNKNOWN;
    }
}

// The SIDs whose entries count for a trustee: itself, Everyone, and for a user of the account
// database its groups there and Authenticated Users.
std::vector<Sid> counted_for(const Sid& trustee) {
    std::vector<Sid> sids{trustee, winsim::security::well_known::everyone()};
    const auto account = winsim::lsa::lookup_sid(trustee);
    if (account && account->use == SidTypeUser) {
        sids.push_back(winsim::security::well_known::authenticated_users());
        for (const std::wstring& group : winsim::lsa::member_of(*account))
            if (auto found = winsim::lsa::lookup_name(group)) sids.push_back(found->sid);
    }
    return sids;
}

}  // namespace

WINSIM_CANNOT_FAIL("BuildTrusteeWithSidW");
WINSIM_API void WINAPI BuildTrusteeWithSidW(PTRUSTEE_W pTrustee, PSID pSid) {
    winsim::api_call("BuildTrusteeWithSidW", [&]() -> int {
        if (pTrustee) *pTrustee = winsim::lsa::plain_trustee<TRUSTEE_W>(TRUSTEE_IS_SID, pSid);
        return 0;
    });
}

WINSIM_CANNOT_FAIL("BuildTrusteeWithNameW");
WINSIM_API void WINAPI BuildTrusteeWithNameW(PTRUSTEE_W pTrustee, LPWSTR pName) {
    winsim::api_call("BuildTrusteeWithNameW", [&]() -> int {
        if (pTrustee) *pTrustee = winsim::lsa::plain_trustee<TRUSTEE_W>(TRUSTEE_IS_NAME, pName);
        return 0;
    });
}

WINSIM_CANNOT_FAIL("BuildTrusteeWithObjectsAndSidW");
WINSIM_API void WINAPI BuildTrusteeWithObjectsAndSidW(PTRUSTEE_W pTrustee, POBJECTS_AND_SID pObjSid,
                                                      GUID* pObjectGuid, GUID* pInheritedObjectGuid, PSID pSid) {
    winsim::api_call("BuildTrusteeWithObjectsAndSidW", [&]() -> int {
        if (!pTrustee) return 0;
        if (pObjSid) {
            *pObjSid = OBJECTS_AND_SID{};
            if (pObjectGuid) {
                pObjSid->ObjectTypeGuid = *pObjectGuid;
                pObjSid->ObjectsPresent |= ACE_OBJECT_TYPE_PRESENT;
            }
            if (pInheritedObjectGuid) {
                pObjSid->InheritedObjectTypeGuid = *pInheritedObjectGuid;
                pObjSid->ObjectsPresent |= ACE_INHERITED_OBJECT_TYPE_PRESENT;
            }
            pObjSid->pSid = static_cast<SID*>(pSid);
        }
        *pTrustee = winsim::lsa::plain_trustee<TRUSTEE_W>(TRUSTEE_IS_OBJECTS_AND_SID, pObjSid);
        return 0;
    });
}

WINSIM_CANNOT_FAIL("BuildTrusteeWithObjectsAndNameW");
WINSIM_API void WINAPI BuildTrusteeWithObjectsAndNameW(PTRUSTEE_W pTrustee, POBJECTS_AND_NAME_W pObjName,
                                                       SE_OBJECT_TYPE ObjectType, LPWSTR ObjectTypeName,
                                                       LPWSTR InheritedObjectTypeName, LPWSTR Name) {
    winsim::api_call("BuildTrusteeWithObjectsAndNameW", [&]() -> int {
        if (!pTrustee) return 0;
        if (pObjName)
            *pObjName = winsim::lsa::objects_and_name<OBJECTS_AND_NAME_W>(ObjectType, ObjectTypeName,
                                                                          InheritedObjectTypeName, Name);
        *pTrustee = winsim::lsa::plain_trustee<TRUSTEE_W>(TRUSTEE_IS_OBJECTS_AND_NAME, pObjName);
        return 0;
    });
}

WINSIM_CANNOT_FAIL("BuildExplicitAccessWithNameW");
WINSIM_API void WINAPI BuildExplicitAccessWithNameW(PEXPLICIT_ACCESS_W pExplicitAccess, LPWSTR pTrusteeName,
                                                    DWORD AccessPermissions, ACCESS_MODE AccessMode,
                                                    DWORD Inheritance) {
    winsim::api_call("BuildExplicitAccessWithNameW", [&]() -> int {
        if (pExplicitAccess)
            winsim::lsa::set_explicit_access_with_name(*pExplicitAccess, pTrusteeName, AccessPermissions, AccessMode,
                                                       Inheritance);
        return 0;
    });
}

WINSIM_CANNOT_FAIL("GetTrusteeNameW");
WINSIM_API LPWSTR WINAPI GetTrusteeNameW(PTRUSTEE_W pTrustee) {
    return winsim::api_call("GetTrusteeNameW", [&]() -> LPWSTR { return winsim::lsa::trustee_name(pTrustee); });
}

WINSIM_CANNOT_FAIL("GetTrusteeTypeW");
WINSIM_API TRUSTEE_TYPE WINAPI GetTrusteeTypeW(PTRUSTEE_W pTrustee) {
    return winsim::api_call("GetTrusteeTypeW", [&] { return winsim::lsa::trustee_type(pTrustee); });
}

WINSIM_CANNOT_FAIL("GetTrusteeFormW");
WINSIM_API TRUSTEE_FORM WINAPI GetTrusteeFormW(PTRUSTEE_W pTrustee) {
    return winsim::api_call("GetTrusteeFormW", [&] { return winsim::lsa::trustee_form(pTrustee); });
}

WINSIM_FAULTABLE("SetEntriesInAclW");
WINSIM_API DWORD WINAPI SetEntriesInAclW(ULONG cCountOfExplicitEntries, PEXPLICIT_ACCESS_W pListOfExplicitEntries,
                                         PACL OldAcl, PACL* NewAcl) {
    return winsim::status_call("SetEntriesInAclW", [&]() -> DWORD {
        if (!NewAcl) return ERROR_INVALID_PARAMETER;
        std::optional<Acl> old;
        if (OldAcl) {
            old = read_acl(OldAcl);
            if (!old) return ERROR_INVALID_ACL;
            old->free_bytes = 0;
        }
        std::vector<ExplicitChange> changes;
        if (const DWORD error = read_changes(cCountOfExplicitEntries, pListOfExplicitEntries, changes);
            error != ERROR_SUCCESS)
            return error;
        return hand_out(winsim::security::merge_changes(old.value_or(Acl{}), changes), NewAcl);
    });
}

WINSIM_FAULTABLE("GetExplicitEntriesFromAclW");
WINSIM_API DWORD WINAPI GetExplicitEntriesFromAclW(PACL pacl, PULONG pcCountOfExplicitEntries,
                                                   PEXPLICIT_ACCESS_W* pListOfExplicitEntries) {
    return winsim::status_call("GetExplicitEntriesFromAclW", [&]() -> DWORD {
        if (!pcCountOfExplicitEntries || !pListOfExplicitEntries) return ERROR_INVALID_PARAMETER;
        const auto acl = read_acl(pacl);
        if (!acl) return ERROR_INVALID_ACL;
        // One entry per allow, deny or audit entry, plain or object (an audit of both outcomes
        // as two); other types have no explicit-access form here.
        struct Item {
            const Ace* ace;
            ACCESS_MODE mode;
        };
        std::vector<Item> items;
        std::size_t objects = 0;
        for (const Ace& ace : acl->aces) {
            const std::size_t before = items.size();
            if (ace.type == ACCESS_ALLOWED_ACE_TYPE || ace.type == ACCESS_ALLOWED_OBJECT_ACE_TYPE)
                items.push_back({&ace, GRANT_ACCESS});
            if (ace.type == ACCESS_DENIED_ACE_TYPE || ace.type == ACCESS_DENIED_OBJECT_ACE_TYPE)
                items.push_back({&ace, DENY_ACCESS});
            if (ace.type == SYSTEM_AUDIT_ACE_TYPE || ace.type == SYSTEM_AUDIT_OBJECT_ACE_TYPE) {
                if (ace.flags & SUCCESSFUL_ACCESS_ACE_FLAG) items.push_back({&ace, SET_AUDIT_SUCCESS});
                if (ace.flags & FAILED_ACCESS_ACE_FLAG) items.push_back({&ace, SET_AUDIT_FAILURE});
            }
            if (winsim::security::is_object_ace_type(ace.type)) objects += items.size() - before;
        }
        if (items.empty()) {
            *pcCountOfExplicitEntries = 0;
            *pListOfExplicitEntries = nullptr;
            return ERROR_SUCCESS;
        }
        // One block: the entries, the object records of object trustees, then the SIDs they
        // point at, so one LocalFree frees all.
        static_assert(sizeof(EXPLICIT_ACCESS_W) % alignof(OBJECTS_AND_SID) == 0);
        static_assert(sizeof(OBJECTS_AND_SID) % alignof(DWORD) == 0);
        const std::size_t head = items.size() * sizeof(EXPLICIT_ACCESS_W) + objects * sizeof(OBJECTS_AND_SID);
        std::size_t total = head;
        for (const Item& item : items) total += item.ace->sid.size();
        auto* block = static_cast<BYTE*>(winsim::local::alloc(total, true));
        if (!block) return ERROR_NOT_ENOUGH_MEMORY;
        auto* entries = reinterpret_cast<EXPLICIT_ACCESS_W*>(block);
        auto* object_at = reinterpret_cast<OBJECTS_AND_SID*>(block + items.size() * sizeof(EXPLICIT_ACCESS_W));
        BYTE* sid_at = block + head;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const Ace& ace = *items[i].ace;
            ace.sid.write(sid_at);
            entries[i].grfAccessPermissions = ace.mask;
            entries[i].grfAccessMode = items[i].mode;
            entries[i].grfInheritance = ace.flags & VALID_INHERIT_FLAGS;
            entries[i].Trustee = TRUSTEE_W{nullptr, NO_MULTIPLE_TRUSTEE, TRUSTEE_IS_SID, trustee_type(ace.sid),
                                           reinterpret_cast<LPWSTR>(sid_at)};
            if (winsim::security::is_object_ace_type(ace.type)) {
                OBJECTS_AND_SID& record = *object_at++;
                record.ObjectsPresent = ace.object_flags & kObjectsPresent;
                if (record.ObjectsPresent & ACE_OBJECT_TYPE_PRESENT) record.ObjectTypeGuid = ace.object_type;
                if (record.ObjectsPresent & ACE_INHERITED_OBJECT_TYPE_PRESENT)
                    record.InheritedObjectTypeGuid = ace.inherited_object_type;
                record.pSid = reinterpret_cast<SID*>(sid_at);
                entries[i].Trustee.TrusteeForm = TRUSTEE_IS_OBJECTS_AND_SID;
                entries[i].Trustee.ptstrName = reinterpret_cast<LPWSTR>(&record);
            }
            sid_at += ace.sid.size();
        }
        *pcCountOfExplicitEntries = static_cast<ULONG>(items.size());
        *pListOfExplicitEntries = entries;
        return ERROR_SUCCESS;
    });
}

WINSIM_FAULTABLE("GetEffectiveRightsFromAclW");
WINSIM_API DWORD WINAPI GetEffectiveRightsFromAclW(PACL pacl, PTRUSTEE_W pTrustee, PACCESS_MASK pAccessRights) {
    return winsim::status_call("GetEffectiveRightsFromAclW", [&]() -> DWORD {
        if (!pAccessRights || !pacl) return ERROR_INVALID_PARAMETER;
        const auto acl = read_acl(pacl);
        if (!acl) return ERROR_INVALID_ACL;
        Sid trustee;
        if (const DWORD error = resolve_plain(pTrustee, trustee); error != ERROR_SUCCESS) return error;
        const auto sids = counted_for(trustee);
        ACCESS_MASK allowed = 0, denied = 0;
        // In order: a right denied before it is allowed stays denied, and the other way round.
        // An object entry with no object type protects the object itself, like a plain one;
        // one with a type gives rights only on that type, which the object as a whole is not.
        for (const Ace& ace : acl->aces) {
            if (ace.flags & INHERIT_ONLY_ACE) continue;
            if (std::find(sids.begin(), sids.end(), ace.sid) == sids.end()) continue;
            const bool whole = !(ace.object_flags & ACE_OBJECT_TYPE_PRESENT);
            if (ace.type == ACCESS_ALLOWED_ACE_TYPE || (ace.type == ACCESS_ALLOWED_OBJECT_ACE_TYPE && whole))
                allowed |= ace.mask & ~denied;
            if (ace.type == ACCESS_DENIED_ACE_TYPE || (ace.type == ACCESS_DENIED_OBJECT_ACE_TYPE && whole))
                denied |= ace.mask & ~allowed;
        }
        *pAccessRights = allowed;
        return ERROR_SUCCESS;
    });
}

WINSIM_FAULTABLE("BuildSecurityDescriptorW");
WINSIM_API DWORD WINAPI BuildSecurityDescriptorW(PTRUSTEE_W pOwner, PTRUSTEE_W pGroup, ULONG cCountOfAccessEntries,
                                                 PEXPLICIT_ACCESS_W pListOfAccessEntries,
                                                 ULONG cCountOfAuditEntries, PEXPLICIT_ACCESS_W pListOfAuditEntries,
                                                 PSECURITY_DESCRIPTOR pOldSD, PULONG pSizeNewSD,
                                                 PSECURITY_DESCRIPTOR* pNewSD) {
    return winsim::status_call("BuildSecurityDescriptorW", [&]() -> DWORD {
        if (!pSizeNewSD || !pNewSD) return ERROR_INVALID_PARAMETER;
        winsim::security::SecurityDescriptor sd;
        if (pOldSD) {
            auto old = winsim::security::read_descriptor(pOldSD);
            if (!old) return ERROR_INVALID_SECURITY_DESCR;
            sd = std::move(*old);
        }
        for (auto [trustee, part] : {std::pair{pOwner, &sd.owner}, std::pair{pGroup, &sd.group}}) {
            if (!trustee) continue;
            Sid sid;
            if (const DWORD error = resolve_plain(trustee, sid); error != ERROR_SUCCESS) return error;
            *part = sid;
        }
        // Each list merges into the old ACL of its kind; an ACL is present when the old
        // descriptor had one or entries were given for it.
        struct Part {
            ULONG count;
            PEXPLICIT_ACCESS_W list;
            std::optional<Acl>& acl;
            SECURITY_DESCRIPTOR_CONTROL present;
        };
        for (Part part : {Part{cCountOfAccessEntries, pListOfAccessEntries, sd.dacl, SE_DACL_PRESENT},
                          Part{cCountOfAuditEntries, pListOfAuditEntries, sd.sacl, SE_SACL_PRESENT}}) {
            std::vector<ExplicitChange> changes;
            if (const DWORD error = read_changes(part.count, part.list, changes); error != ERROR_SUCCESS)
                return error;
            if (part.count == 0 && !(sd.control & part.present)) continue;
            Acl base = part.acl.value_or(Acl{});
            base.free_bytes = 0;
            part.acl = winsim::security::merge_changes(base, changes);
            sd.control |= part.present;
        }
        if (!sd.fits_layout()) return ERROR_INVALID_PARAMETER;
        const std::size_t size = sd.self_relative_size();
        auto* block = static_cast<BYTE*>(winsim::local::alloc(size, true));
        if (!block) return ERROR_NOT_ENOUGH_MEMORY;
        sd.write_self_relative(block);
        *pSizeNewSD = static_cast<ULONG>(size);
        *pNewSD = block;
        return ERROR_SUCCESS;
    });
}
