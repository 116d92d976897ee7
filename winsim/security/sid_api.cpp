// Exported SID functions and the SID text conversions.
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/kernel/local_memory.h"
#include "winsim/kernel/resources.h"
#include "winsim/security/sid.h"
#include "winsim/security/sid_text.h"

#include <sddl.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using winsim::fail;
using winsim::security::Sid;

std::optional<Sid> read_sid(PSID sid) { return Sid::from_bytes(sid); }

BYTE* sid_bytes(PSID sid) { return static_cast<BYTE*>(sid); }

// Whether the accessors that hand out pointers into `sid` may do so. They look at the revision
// only, not the whole SID, and leave the last error saying which way it went.
bool accessible_sid(PSID sid) {
    if (!sid || sid_bytes(sid)[0] != SID_REVISION) {
        SetLastError(ERROR_INVALID_SID);
        return false;
    }
    SetLastError(ERROR_SUCCESS);
    return true;
}

// A copy of `sid` in a new LocalAlloc block, as the conversion functions hand it out.
PSID local_copy(const Sid& sid) {
    void* block = winsim::local::alloc(sid.size(), false);
    if (block) sid.write(block);
    return block;
}

}  // namespace

WINSIM_FAULTABLE("IsValidSid");
WINSIM_API BOOL WINAPI IsValidSid(PSID pSid) {
    return winsim::api_call("IsValidSid", FALSE, [&]() -> BOOL { return read_sid(pSid) ? TRUE : FALSE; });
}

WINSIM_FAULTABLE("EqualSid");
WINSIM_API BOOL WINAPI EqualSid(PSID pSid1, PSID pSid2) {
    return winsim::api_call("EqualSid", FALSE, [&]() -> BOOL {
        // Windows reports "not equal" as a failure with no error, and does not tell an invalid
        // SID apart: it is equal to nothing.
        SetLastError(ERROR_SUCCESS);
        auto a = read_sid(pSid1), b = read_sid(pSid2);
        return a && b && *a == *b ? TRUE : FALSE;
    });
}

WINSIM_FAULTABLE("GetLengthSid");
WINSIM_API DWORD WINAPI GetLengthSid(PSID pSid) {
    return winsim::api_call("GetLengthSid", 0, [&]() -> DWORD {
        // The length follows from the count alone, valid or not, as on Windows.
        if (!pSid) return 0;
        return static_cast<DWORD>(winsim::security::sid_length(pSid));
    });
}

WINSIM_FAULTABLE("CopySid");
WINSIM_API BOOL WINAPI CopySid(DWORD nDestinationSidLength, PSID pDestinationSid, PSID pSourceSid) {
    return winsim::api_call("CopySid", FALSE, [&]() -> BOOL {
        auto sid = read_sid(pSourceSid);
        if (!sid) return fail(ERROR_INVALID_SID);
        if (nDestinationSidLength < sid->size() || !pDestinationSid) return fail(ERROR_INSUFFICIENT_BUFFER);
        sid->write(pDestinationSid);
        return TRUE;
    });
}

WINSIM_FAULTABLE("AllocateAndInitializeSid");
WINSIM_API BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority,
                                                BYTE nSubAuthorityCount, DWORD nSubAuthority0,
                                                DWORD nSubAuthority1, DWORD nSubAuthority2,
                                                DWORD nSubAuthority3, DWORD nSubAuthority4,
                                                DWORD nSubAuthority5, DWORD nSubAuthority6,
                                                DWORD nSubAuthority7, PSID* pSid) {
    return winsim::api_call("AllocateAndInitializeSid", FALSE, [&]() -> BOOL {
        if (!pIdentifierAuthority || !pSid || nSubAuthorityCount > 8) return fail(ERROR_INVALID_PARAMETER);
        const DWORD all[8] = {nSubAuthority0, nSubAuthority1, nSubAuthority2, nSubAuthority3,
                              nSubAuthority4, nSubAuthority5, nSubAuthority6, nSubAuthority7};
        uint64_t authority = 0;
        for (BYTE b : pIdentifierAuthority->Value) authority = (authority << 8) | b;
        const Sid sid(authority, std::vector<uint32_t>(all, all + nSubAuthorityCount));
        void* block = std::malloc(sid.size());
        if (!block) return fail(ERROR_NOT_ENOUGH_MEMORY);
        sid.write(block);
        const std::wstring text = sid.str();
        winsim::resources::acquire(winsim::resources::Kind::Sid,
                                   reinterpret_cast<winsim::resources::Id>(block),
                                   std::string(text.begin(), text.end()));
        *pSid = block;
        return TRUE;
    });
}

WINSIM_FAULTABLE("FreeSid");
WINSIM_API PVOID WINAPI FreeSid(PSID pSid) {
    return winsim::api_call("FreeSid", pSid, [&]() -> PVOID {
        // Only SIDs from AllocateAndInitializeSid may be freed here; anything else is handed back.
        if (!pSid || !winsim::resources::release(winsim::resources::Kind::Sid,
                                                 reinterpret_cast<winsim::resources::Id>(pSid)))
            return pSid;
        std::free(pSid);
        return nullptr;
    });
}

WINSIM_CANNOT_FAIL("GetSidLengthRequired");
WINSIM_API DWORD WINAPI GetSidLengthRequired(UCHAR nSubAuthorityCount) {
    return winsim::api_call("GetSidLengthRequired", [&]() -> DWORD {
        return static_cast<DWORD>(winsim::security::sid_length(nSubAuthorityCount));
    });
}

WINSIM_FAULTABLE("GetSidSubAuthorityCount");
WINSIM_API PUCHAR WINAPI GetSidSubAuthorityCount(PSID pSid) {
    return winsim::api_call("GetSidSubAuthorityCount", nullptr,
                            [&]() -> PUCHAR { return accessible_sid(pSid) ? sid_bytes(pSid) + 1 : nullptr; });
}

WINSIM_FAULTABLE("GetSidSubAuthority");
WINSIM_API PDWORD WINAPI GetSidSubAuthority(PSID pSid, DWORD nSubAuthority) {
    return winsim::api_call("GetSidSubAuthority", nullptr, [&]() -> PDWORD {
        if (!pSid) {
            SetLastError(ERROR_INVALID_SID);
            return nullptr;
        }
        // Windows checks neither the SID nor the index: the caller has validated both, and
        // gets where the entry would be. Computed as an address, never read here.
        SetLastError(ERROR_SUCCESS);
        const auto first = reinterpret_cast<std::uintptr_t>(&static_cast<PISID>(pSid)->SubAuthority[0]);
        return reinterpret_cast<PDWORD>(first + std::uintptr_t{nSubAuthority} * sizeof(DWORD));
    });
}

WINSIM_FAULTABLE("GetSidIdentifierAuthority");
WINSIM_API PSID_IDENTIFIER_AUTHORITY WINAPI GetSidIdentifierAuthority(PSID pSid) {
    return winsim::api_call("GetSidIdentifierAuthority", nullptr, [&]() -> PSID_IDENTIFIER_AUTHORITY {
        // Windows does not check the SID here either: the caller has.
        if (!pSid) {
            SetLastError(ERROR_INVALID_SID);
            return nullptr;
        }
        SetLastError(ERROR_SUCCESS);
        return &static_cast<PISID>(pSid)->IdentifierAuthority;
    });
}

WINSIM_FAULTABLE("ConvertSidToStringSidW");
WINSIM_API BOOL WINAPI ConvertSidToStringSidW(PSID Sid, LPWSTR* StringSid) {
    return winsim::api_call("ConvertSidToStringSidW", FALSE, [&]() -> BOOL {
        if (!Sid || !StringSid) return fail(ERROR_INVALID_PARAMETER);
        auto sid = read_sid(Sid);
        if (!sid) return fail(ERROR_INVALID_SID);
        wchar_t* text = winsim::local::copy_string(sid->str());
        if (!text) return fail(ERROR_NOT_ENOUGH_MEMORY);
        *StringSid = text;
        return TRUE;
    });
}

WINSIM_FAULTABLE("ConvertStringSidToSidW");
WINSIM_API BOOL WINAPI ConvertStringSidToSidW(LPCWSTR StringSid, PSID* Sid) {
    return winsim::api_call("ConvertStringSidToSidW", FALSE, [&]() -> BOOL {
        if (!StringSid || !Sid) return fail(ERROR_INVALID_PARAMETER);
        auto sid = winsim::security::parse_sid_or_alias(StringSid);
        // A SID of an authority alone, without a sub-authority, names no account; Windows
        // refuses it.
        if (!sid || sid->sub_authorities().empty()) return fail(ERROR_INVALID_SID);
        PSID block = local_copy(*sid);
        if (!block) return fail(ERROR_NOT_ENOUGH_MEMORY);
        *Sid = block;
        return TRUE;
    });
}
