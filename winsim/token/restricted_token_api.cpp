// Exported restricted-token functions.
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/token/restricted_token.h"
#include "winsim/token/token_handle.h"

#include <windows.h>

#include <optional>

namespace {

using winsim::fail;

constexpr DWORD kSupportedFlags = DISABLE_MAX_PRIVILEGE | SANDBOX_INERT | LUA_TOKEN | WRITE_RESTRICTED;

// The SIDs of a caller's array; ERROR_INVALID_SID for one that is not valid, and
// ERROR_INVALID_PARAMETER for a missing array or, where `attributes_zero`, set attributes.
std::optional<std::vector<winsim::security::Sid>> read_sids(DWORD count, const SID_AND_ATTRIBUTES* entries,
                                                            bool attributes_zero, DWORD& error) {
    std::vector<winsim::security::Sid> sids;
    if (count == 0) return sids;
    if (!entries) {
        error = ERROR_INVALID_PARAMETER;
        return std::nullopt;
    }
    for (DWORD i = 0; i < count; ++i) {
        if (attributes_zero && entries[i].Attributes != 0) {
            error = ERROR_INVALID_PARAMETER;
            return std::nullopt;
        }
        auto sid = entries[i].Sid ? winsim::security::Sid::from_bytes(entries[i].Sid) : std::nullopt;
        if (!sid) {
            error = ERROR_INVALID_SID;
            return std::nullopt;
        }
        sids.push_back(std::move(*sid));
    }
    return sids;
}

}  // namespace

WINSIM_FAULTABLE("CreateRestrictedToken");
WINSIM_API BOOL WINAPI CreateRestrictedToken(HANDLE ExistingTokenHandle, DWORD Flags, DWORD DisableSidCount,
                                             PSID_AND_ATTRIBUTES SidsToDisable, DWORD DeletePrivilegeCount,
                                             PLUID_AND_ATTRIBUTES PrivilegesToDelete,
                                             DWORD RestrictedSidCount, PSID_AND_ATTRIBUTES SidsToRestrict,
                                             PHANDLE NewTokenHandle) {
    return winsim::api_call("CreateRestrictedToken", FALSE, [&]() -> BOOL {
        if (!NewTokenHandle) return fail(ERROR_INVALID_PARAMETER);
        if (Flags & ~kSupportedFlags) return fail(ERROR_INVALID_PARAMETER);
        const auto source = winsim::token::token_from_handle(ExistingTokenHandle, TOKEN_DUPLICATE);
        if (source.error) return fail(source.error);

        winsim::token::Restriction restriction;
        restriction.flags = Flags;
        DWORD error = ERROR_SUCCESS;
        auto disabled = read_sids(DisableSidCount, SidsToDisable, false, error);
        if (!disabled) return fail(error);
        auto restricting = read_sids(RestrictedSidCount, SidsToRestrict, true, error);
        if (!restricting) return fail(error);
        restriction.deny_only = std::move(*disabled);
        restriction.restricting = std::move(*restricting);
        if (!(Flags & DISABLE_MAX_PRIVILEGE) && DeletePrivilegeCount) {
            if (!PrivilegesToDelete) return fail(ERROR_INVALID_PARAMETER);
            for (DWORD i = 0; i < DeletePrivilegeCount; ++i)
                restriction.removed_privileges.push_back(PrivilegesToDelete[i].Luid);
        }

        auto restricted = winsim::token::restrict(*source.token, restriction);
        // The new handle grants what the existing one did.
        *NewTokenHandle = winsim::kernel::insert(std::move(restricted), source.access);
        return TRUE;
    });
}

WINSIM_FAULTABLE("IsTokenRestricted");
WINSIM_API BOOL WINAPI IsTokenRestricted(HANDLE TokenHandle) {
    return winsim::api_call("IsTokenRestricted", FALSE, [&]() -> BOOL {
        const auto ref = winsim::token::token_from_handle(TokenHandle, TOKEN_QUERY);
        if (ref.error) return fail(ref.error);
        // FALSE is also the failure value: a cleared error tells "not restricted" apart.
        if (!winsim::token::is_restricted(*ref.token)) return fail(ERROR_SUCCESS);
        return TRUE;
    });
}
