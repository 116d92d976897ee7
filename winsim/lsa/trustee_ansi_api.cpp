// The ANSI forms of the trustee and explicit-access functions. Each copies its records into the
// wide forms' (names widened through the one conversion) and calls the wide form; the entries
// read back are copied out again, names narrowed, into one block of their own.
#include "winsim/kernel/ansi.h"
#include "winsim/lsa/trustee_records.h"

#include <aclapi.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// A TRUSTEE_A as the wide form reads it. It points into itself, so it is neither copied nor
// moved. Only what the wide form would read is converted: a name it would never resolve is not
// refused here either.
class WideTrustee {
public:
    explicit WideTrustee(const TRUSTEE_A* trustee) {
        if (!trustee) return;
        present_ = true;
        wide_ = TRUSTEE_W{reinterpret_cast<TRUSTEE_W*>(trustee->pMultipleTrustee), trustee->MultipleTrusteeOperation,
                          trustee->TrusteeForm, trustee->TrusteeType, reinterpret_cast<LPWSTR>(trustee->ptstrName)};
        if (trustee->pMultipleTrustee || trustee->MultipleTrusteeOperation != NO_MULTIPLE_TRUSTEE) return;
        if (trustee->TrusteeForm == TRUSTEE_IS_NAME) {
            wide_.ptstrName = widen_name(trustee->ptstrName);
        } else if (trustee->TrusteeForm == TRUSTEE_IS_OBJECTS_AND_NAME && trustee->ptstrName) {
            const auto& objects = *reinterpret_cast<const OBJECTS_AND_NAME_A*>(trustee->ptstrName);
            // The wide form refuses any type name (there is no directory to map it) and unknown
            // bits before it reads the trustee's name.
            const bool name_read = objects.ObjectsPresent == 0;
            type_.emplace(objects.ObjectTypeName);
            inherited_type_.emplace(objects.InheritedObjectTypeName);
            objects_ = OBJECTS_AND_NAME_W{objects.ObjectsPresent, objects.ObjectType, type_->get(),
                                          inherited_type_->get(), nullptr};
            objects_.ptstrName = name_read ? widen_name(objects.ptstrName) : nullptr;
            wide_.ptstrName = reinterpret_cast<LPWSTR>(&objects_);
        }
    }
    WideTrustee(const WideTrustee&) = delete;
    WideTrustee& operator=(const WideTrustee&) = delete;

    // ERROR_SUCCESS, or the wide form's error for a name it could not have read.
    DWORD error() const { return error_; }
    PTRUSTEE_W get() { return present_ ? &wide_ : nullptr; }

private:
    wchar_t* widen_name(const char* name) {
        name_.emplace(name);
        if (!name_->ok()) error_ = ERROR_NONE_MAPPED;
        return name_->get();
    }

    TRUSTEE_W wide_{};
    OBJECTS_AND_NAME_W objects_{};
    std::optional<winsim::ansi::Arg> name_, type_, inherited_type_;
    bool present_ = false;
    DWORD error_ = ERROR_SUCCESS;
};

// A caller's list of EXPLICIT_ACCESS_A as the wide form reads it.
class WideEntries {
public:
    WideEntries(ULONG count, const EXPLICIT_ACCESS_A* list) {
        if (!list) return;
        entries_.resize(count);
        trustees_.reserve(count);
        for (ULONG i = 0; i < count; ++i) {
            const EXPLICIT_ACCESS_A& entry = list[i];
            EXPLICIT_ACCESS_W& wide = entries_[i];
            wide.grfAccessPermissions = entry.grfAccessPermissions;
            std::memcpy(&wide.grfAccessMode, &entry.grfAccessMode, sizeof wide.grfAccessMode);
            wide.grfInheritance = entry.grfInheritance;
            DWORD mode = 0;
            std::memcpy(&mode, &entry.grfAccessMode, sizeof mode);
            // An unused entry is skipped whole by the wide form: its trustee is never read.
            if (mode == NOT_USED_ACCESS) continue;
            auto& trustee = trustees_.emplace_back(std::make_unique<WideTrustee>(&entry.Trustee));
            wide.Trustee = *trustee->get();
            if (error_ == ERROR_SUCCESS) error_ = trustee->error();
        }
        present_ = true;
    }
    DWORD error() const { return error_; }
    PEXPLICIT_ACCESS_W get() { return present_ ? entries_.data() : nullptr; }

private:
    std::vector<EXPLICIT_ACCESS_W> entries_;
    std::vector<std::unique_ptr<WideTrustee>> trustees_;
    bool present_ = false;
    DWORD error_ = ERROR_SUCCESS;
};

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// The wide form's entries as EXPLICIT_ACCESS_A in one local block: the entries, the object
// records, the SIDs, then the narrowed names, so one LocalFree frees all. nullptr when no
// memory is left.
PEXPLICIT_ACCESS_A narrow_entries(ULONG count, const EXPLICIT_ACCESS_W* wide) {
    struct Texts {
        std::optional<std::string> name, type, inherited_type;
    };
    const auto text = [](const wchar_t* w) { return w ? std::optional(winsim::ansi::narrow(w)) : std::nullopt; };
    const auto sid_of = [](const EXPLICIT_ACCESS_W& entry) -> PSID {
        const TRUSTEE_W& t = entry.Trustee;
        if (t.TrusteeForm == TRUSTEE_IS_SID) return t.ptstrName;
        if (t.TrusteeForm == TRUSTEE_IS_OBJECTS_AND_SID && t.ptstrName)
            return reinterpret_cast<const OBJECTS_AND_SID*>(t.ptstrName)->pSid;
        return nullptr;
    };
    std::vector<Texts> texts(count);
    std::size_t records = 0, sids = 0, strings = 0;
    for (ULONG i = 0; i < count; ++i) {
        const TRUSTEE_W& t = wide[i].Trustee;
        if (t.TrusteeForm == TRUSTEE_IS_NAME) texts[i].name = text(t.ptstrName);
        if (t.TrusteeForm == TRUSTEE_IS_OBJECTS_AND_SID && t.ptstrName) records += sizeof(OBJECTS_AND_SID);
        if (t.TrusteeForm == TRUSTEE_IS_OBJECTS_AND_NAME && t.ptstrName) {
            const auto& objects = *reinterpret_cast<const OBJECTS_AND_NAME_W*>(t.ptstrName);
            texts[i] = {text(objects.ptstrName), text(objects.ObjectTypeName), text(objects.InheritedObjectTypeName)};
            records += sizeof(OBJECTS_AND_NAME_A);
        }
        if (PSID sid = sid_of(wide[i])) sids += GetLengthSid(sid);
        for (const auto* s : {&texts[i].name, &texts[i].type, &texts[i].inherited_type})
            if (*s) strings += (*s)->size() + 1;
    }
    const std::size_t records_at = round_up(count * sizeof(EXPLICIT_ACCESS_A), alignof(OBJECTS_AND_SID));
    const std::size_t sids_at = round_up(records_at + records, alignof(DWORD));
    auto* block = static_cast<BYTE*>(winsim::local::alloc(sids_at + sids + strings, true));
    if (!block) return nullptr;
    BYTE* record_at = block + records_at;
    BYTE* sid_at = block + sids_at;
    char* string_at = reinterpret_cast<char*>(block + sids_at + sids);
    const auto put = [&](const std::optional<std::string>& s) -> LPSTR {
        if (!s) return nullptr;
        char* out = string_at;
        std::memcpy(out, s->c_str(), s->size() + 1);
        string_at += s->size() + 1;
        return out;
    };
    const auto put_sid = [&](PSID sid) -> SID* {
        if (!sid) return nullptr;
        const DWORD size = GetLengthSid(sid);
        std::memcpy(sid_at, sid, size);
        auto* out = reinterpret_cast<SID*>(sid_at);
        sid_at += size;
        return out;
    };
    auto* entries = reinterpret_cast<PEXPLICIT_ACCESS_A>(block);
    for (ULONG i = 0; i < count; ++i) {
        const EXPLICIT_ACCESS_W& from = wide[i];
        EXPLICIT_ACCESS_A& to = entries[i];
        to.grfAccessPermissions = from.grfAccessPermissions;
        to.grfAccessMode = from.grfAccessMode;
        to.grfInheritance = from.grfInheritance;
        const TRUSTEE_W& t = from.Trustee;
        to.Trustee = TRUSTEE_A{nullptr, t.MultipleTrusteeOperation, t.TrusteeForm, t.TrusteeType, nullptr};
        if (t.TrusteeForm == TRUSTEE_IS_SID) {
            to.Trustee.ptstrName = reinterpret_cast<LPSTR>(put_sid(t.ptstrName));
        } else if (t.TrusteeForm == TRUSTEE_IS_NAME) {
            to.Trustee.ptstrName = put(texts[i].name);
        } else if (t.TrusteeForm == TRUSTEE_IS_OBJECTS_AND_SID && t.ptstrName) {
            auto* record = reinterpret_cast<OBJECTS_AND_SID*>(record_at);
            record_at += sizeof(OBJECTS_AND_SID);
            *record = *reinterpret_cast<const OBJECTS_AND_SID*>(t.ptstrName);
            record->pSid = put_sid(record->pSid);
            to.Trustee.ptstrName = reinterpret_cast<LPSTR>(record);
        } else if (t.TrusteeForm == TRUSTEE_IS_OBJECTS_AND_NAME && t.ptstrName) {
            const auto& objects = *reinterpret_cast<const OBJECTS_AND_NAME_W*>(t.ptstrName);
            auto* record = reinterpret_cast<OBJECTS_AND_NAME_A*>(record_at);
            record_at += sizeof(OBJECTS_AND_NAME_A);
            *record = OBJECTS_AND_NAME_A{objects.ObjectsPresent, objects.ObjectType, put(texts[i].type),
                                         put(texts[i].inherited_type), put(texts[i].name)};
            to.Trustee.ptstrName = reinterpret_cast<LPSTR>(record);
        }
    }
    static_assert(sizeof(EXPLICIT_ACCESS_A) % alignof(OBJECTS_AND_SID) == 0);
    static_assert(sizeof(OBJECTS_AND_SID) % alignof(OBJECTS_AND_NAME_A) == 0);
    static_assert(sizeof(OBJECTS_AND_NAME_A) % alignof(OBJECTS_AND_SID) == 0);
    return entries;
}

}  // namespace

// The builders read no text: they store the caller's pointers, as the wide forms do.
WINSIM_CANNOT_FAIL("BuildTrusteeWithSidA");
WINSIM_API void WINAPI BuildTrusteeWithSidA(PTRUSTEE_A pTrustee, PSID pSid) {
    winsim::api_call("BuildTrusteeWithSidA", [&]() -> int {
        if (pTrustee) *pTrustee = winsim::lsa::plain_trustee<TRUSTEE_A>(TRUSTEE_IS_SID, pSid);
        return 0;
    });
}

WINSIM_CANNOT_FAIL("BuildTrusteeWithNameA");
WINSIM_API void WINAPI BuildTrusteeWithNameA(PTRUSTEE_A pTrustee, LPSTR pName) {
    winsim::api_call("BuildTrusteeWithNameA", [&]() -> int {
        if (pTrustee) *pTrustee = winsim::lsa::plain_trustee<TRUSTEE_A>(TRUSTEE_IS_NAME, pName);
        return 0;
    });
}

WINSIM_CANNOT_FAIL("BuildTrusteeWithObjectsAndSidA");
WINSIM_API void WINAPI BuildTrusteeWithObjectsAndSidA(PTRUSTEE_A pTrustee, POBJECTS_AND_SID pObjSid,
                                                      GUID* pObjectGuid, GUID* pInheritedObjectGuid, PSID pSid) {
    winsim::api_call("BuildTrusteeWithObjectsAndSidA", [&]() -> int {
        if (!pTrustee) return 0;
        // The record holds no text: the wide form fills it as it is.
        TRUSTEE_W wide;
        BuildTrusteeWithObjectsAndSidW(&wide, pObjSid, pObjectGuid, pInheritedObjectGuid, pSid);
        *pTrustee = winsim::lsa::plain_trustee<TRUSTEE_A>(TRUSTEE_IS_OBJECTS_AND_SID, pObjSid);
        return 0;
    });
}

WINSIM_CANNOT_FAIL("BuildTrusteeWithObjectsAndNameA");
WINSIM_API void WINAPI BuildTrusteeWithObjectsAndNameA(PTRUSTEE_A pTrustee, POBJECTS_AND_NAME_A pObjName,
                                                       SE_OBJECT_TYPE ObjectType, LPSTR ObjectTypeName,
                                                       LPSTR InheritedObjectTypeName, LPSTR Name) {
    winsim::api_call("BuildTrusteeWithObjectsAndNameA", [&]() -> int {
        if (!pTrustee) return 0;
        if (pObjName)
            *pObjName = winsim::lsa::objects_and_name<OBJECTS_AND_NAME_A>(ObjectType, ObjectTypeName,
                                                                          InheritedObjectTypeName, Name);
        *pTrustee = winsim::lsa::plain_trustee<TRUSTEE_A>(TRUSTEE_IS_OBJECTS_AND_NAME, pObjName);
        return 0;
    });
}

WINSIM_CANNOT_FAIL("BuildExplicitAccessWithNameA");
WINSIM_API void WINAPI BuildExplicitAccessWithNameA(PEXPLICIT_ACCESS_A pExplicitAccess, LPSTR pTrusteeName,
                                                    DWORD AccessPermissions, ACCESS_MODE AccessMode,
                                                    DWORD Inheritance) {
    winsim::api_call("BuildExplicitAccessWithNameA", [&]() -> int {
        if (pExplicitAccess)
            winsim::lsa::set_explicit_access_with_name(*pExplicitAccess, pTrusteeName, AccessPermissions, AccessMode,
                                                       Inheritance);
        return 0;
    });
}

WINSIM_CANNOT_FAIL("GetTrusteeNameA");
WINSIM_API LPSTR WINAPI GetTrusteeNameA(PTRUSTEE_A pTrustee) {
    return winsim::api_call("GetTrusteeNameA", [&]() -> LPSTR { return winsim::lsa::trustee_name(pTrustee); });
}

WINSIM_CANNOT_FAIL("GetTrusteeTypeA");
WINSIM_API TRUSTEE_TYPE WINAPI GetTrusteeTypeA(PTRUSTEE_A pTrustee) {
    return winsim::api_call("GetTrusteeTypeA", [&] { return winsim::lsa::trustee_type(pTrustee); });
}

WINSIM_CANNOT_FAIL("GetTrusteeFormA");
WINSIM_API TRUSTEE_FORM WINAPI GetTrusteeFormA(PTRUSTEE_A pTrustee) {
    return winsim::api_call("GetTrusteeFormA", [&] { return winsim::lsa::trustee_form(pTrustee); });
}

WINSIM_FAULTABLE("SetEntriesInAclA");
WINSIM_API DWORD WINAPI SetEntriesInAclA(ULONG cCountOfExplicitEntries, PEXPLICIT_ACCESS_A pListOfExplicitEntries,
                                         PACL OldAcl, PACL* NewAcl) {
    return winsim::status_call("SetEntriesInAclA", [&]() -> DWORD {
        if (!NewAcl) return ERROR_INVALID_PARAMETER;
        WideEntries entries(cCountOfExplicitEntries, pListOfExplicitEntries);
        if (entries.error() != ERROR_SUCCESS) return entries.error();
        return SetEntriesInAclW(cCountOfExplicitEntries, entries.get(), OldAcl, NewAcl);
    });
}

WINSIM_FAULTABLE("GetExplicitEntriesFromAclA");
WINSIM_API DWORD WINAPI GetExplicitEntriesFromAclA(PACL pacl, PULONG pcCountOfExplicitEntries,
                                                   PEXPLICIT_ACCESS_A* pListOfExplicitEntries) {
    return winsim::status_call("GetExplicitEntriesFromAclA", [&]() -> DWORD {
        if (!pcCountOfExplicitEntries || !pListOfExplicitEntries) return ERROR_INVALID_PARAMETER;
        ULONG count = 0;
        PEXPLICIT_ACCESS_W wide = nullptr;
        if (const DWORD error = GetExplicitEntriesFromAclW(pacl, &count, &wide); error != ERROR_SUCCESS) return error;
        std::unique_ptr<EXPLICIT_ACCESS_W, void (*)(EXPLICIT_ACCESS_W*)> held(
            wide, [](EXPLICIT_ACCESS_W* block) { winsim::local::free(block); });
        PEXPLICIT_ACCESS_A entries = nullptr;
        if (count) {
            entries = narrow_entries(count, wide);
            if (!entries) return ERROR_NOT_ENOUGH_MEMORY;
        }
        *pcCountOfExplicitEntries = count;
        *pListOfExplicitEntries = entries;
        return ERROR_SUCCESS;
    });
}

WINSIM_FAULTABLE("GetEffectiveRightsFromAclA");
WINSIM_API DWORD WINAPI GetEffectiveRightsFromAclA(PACL pacl, PTRUSTEE_A pTrustee, PACCESS_MASK pAccessRights) {
    return winsim::status_call("GetEffectiveRightsFromAclA", [&]() -> DWORD {
        if (!pAccessRights || !pacl) return ERROR_INVALID_PARAMETER;
        WideTrustee trustee(pTrustee);
        if (trustee.error() != ERROR_SUCCESS) return trustee.error();
        return GetEffectiveRightsFromAclW(pacl, trustee.get(), pAccessRights);
    });
}

WINSIM_FAULTABLE("BuildSecurityDescriptorA");
WINSIM_API DWORD WINAPI BuildSecurityDescriptorA(PTRUSTEE_A pOwner, PTRUSTEE_A pGroup, ULONG cCountOfAccessEntries,
                                                 PEXPLICIT_ACCESS_A pListOfAccessEntries,
                                                 ULONG cCountOfAuditEntries, PEXPLICIT_ACCESS_A pListOfAuditEntries,
                                                 PSECURITY_DESCRIPTOR pOldSD, PULONG pSizeNewSD,
                                                 PSECURITY_DESCRIPTOR* pNewSD) {
    return winsim::status_call("BuildSecurityDescriptorA", [&]() -> DWORD {
        if (!pSizeNewSD || !pNewSD) return ERROR_INVALID_PARAMETER;
        WideTrustee owner(pOwner), group(pGroup);
        WideEntries access(cCountOfAccessEntries, pListOfAccessEntries);
        WideEntries audit(cCountOfAuditEntries, pListOfAuditEntries);
        for (DWORD error : {owner.error(), group.error(), access.error(), audit.error()})
            if (error != ERROR_SUCCESS) return error;
        return BuildSecurityDescriptorW(owner.get(), group.get(), cCountOfAccessEntries, access.get(),
                                        cCountOfAuditEntries, audit.get(), pOldSD, pSizeNewSD, pNewSD);
    });
}
