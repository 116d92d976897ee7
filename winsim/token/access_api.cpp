// MapGenericMask and AccessCheck: argument checks around the model's access check.
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/security/access_api_support.h"
#include "winsim/security/access_check.h"
#include "winsim/token/token.h"
#include "winsim/token/token_handle.h"

#include <windows.h>

using namespace winsim;

WINSIM_CANNOT_FAIL("MapGenericMask");
WINSIM_API void WINAPI MapGenericMask(PDWORD AccessMask, PGENERIC_MAPPING GenericMapping) {
    return winsim::api_call("MapGenericMask", [&] {
        if (!AccessMask || !GenericMapping) return;
        *AccessMask = security::map_generic(*AccessMask, *GenericMapping);
    });
}

WINSIM_FAULTABLE("AccessCheck");
WINSIM_API BOOL WINAPI AccessCheck(PSECURITY_DESCRIPTOR pSecurityDescriptor, HANDLE ClientToken,
                                   DWORD DesiredAccess, PGENERIC_MAPPING GenericMapping,
                                   PPRIVILEGE_SET PrivilegeSet, LPDWORD PrivilegeSetLength,
                                   LPDWORD GrantedAccess, LPBOOL AccessStatus) {
    return winsim::api_call("AccessCheck", FALSE, [&]() -> BOOL {
        // Windows probes the privilege buffer it was promised before anything else, and
        // changes nothing when it is not there; a NULL set of length 0 is the sizing call.
        if (!PrivilegeSetLength || (!PrivilegeSet && *PrivilegeSetLength != 0)) return fail(ERROR_NOACCESS);
        if (!GenericMapping || !PrivilegeSetLength || !GrantedAccess || !AccessStatus) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        const auto client = token::token_from_handle(ClientToken, TOKEN_QUERY, token::TokenUse::Client);
        if (client.error) return fail(client.error);
        const auto& token = client.token;
        DWORD error = ERROR_SUCCESS;
        if (DesiredAccess & (GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL)) {
            return fail(ERROR_GENERIC_NOT_MAPPED);
        }
        auto descriptor = security::checked_descriptor(pSecurityDescriptor, error);
        if (!descriptor) return fail(error);

        auto result = security::check_access(*descriptor, *token, DesiredAccess, *GenericMapping);
        if (result.error != ERROR_SUCCESS) return fail(result.error);

        const DWORD needed = security::privilege_set_length(result.privileges_used.size());
        if (*PrivilegeSetLength < needed || !PrivilegeSet) {
            *PrivilegeSetLength = needed;
            return fail(ERROR_INSUFFICIENT_BUFFER);
        }
        security::write_privilege_set(result.privileges_used, PrivilegeSet);
        *GrantedAccess = result.granted_access;
        *AccessStatus = result.granted ? TRUE : FALSE;
        if (!result.granted) ::SetLastError(result.denial);
        return TRUE;
    });
}
