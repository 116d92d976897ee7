// MapGenericMask and AccessCheck: argument checks around the model's access check.
#include "kernel/api_call.h"
#include "kernel/objects.h"
#include "security/access_check.h"
#include "security/access_api_support.h"
#include "token/token.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace winsim::security {

DWORD privilege_set_length(std::size_t count) {
    const std::size_t bytes = offsetof(PRIVILEGE_SET, Privilege) + count * sizeof(LUID_AND_ATTRIBUTES);
    return static_cast<DWORD>(std::max(bytes, sizeof(PRIVILEGE_SET)));
}

void write_privilege_set(const std::vector<LUID_AND_ATTRIBUTES>& privileges, PPRIVILEGE_SET out) {
    out->PrivilegeCount = static_cast<DWORD>(privileges.size());
    out->Control = 0;
    // Privilege is declared with one element; write through the byte address so a longer set
    // stays within the caller's buffer, which the length check has already sized.
    auto* entries = reinterpret_cast<BYTE*>(out) + offsetof(PRIVILEGE_SET, Privilege);
    for (std::size_t i = 0; i < privileges.size(); ++i) {
        std::memcpy(entries + i * sizeof(LUID_AND_ATTRIBUTES), &privileges[i], sizeof(LUID_AND_ATTRIBUTES));
    }
}

std::shared_ptr<token::Token> client_token(HANDLE handle, DWORD& error) {
    ACCESS_MASK access = 0;
    auto token = kernel::lookup_as<token::Token>(handle, &access);
    if (!token) {
        error = ERROR_INVALID_HANDLE;
    } else if (!(access & TOKEN_QUERY)) {
        error = ERROR_ACCESS_DENIED;
    } else if (token->type != TokenImpersonation) {
        error = ERROR_NO_IMPERSONATION_TOKEN;
    } else if (token->impersonation_level < SecurityIdentification) {
        error = ERROR_BAD_IMPERSONATION_LEVEL;
    } else {
        return token;
    }
    return nullptr;
}

std::optional<SecurityDescriptor> checked_descriptor(PSECURITY_DESCRIPTOR pointer, DWORD& error) {
    auto descriptor = pointer ? read_descriptor(pointer) : std::nullopt;
    if (!descriptor || !descriptor->owner || !descriptor->group) {
        error = ERROR_INVALID_SECURITY_DESCR;
        return std::nullopt;
    }
    return descriptor;
}

}  // namespace winsim::security

using namespace winsim;

WINSIM_API void WINAPI MapGenericMask(PDWORD AccessMask, PGENERIC_MAPPING GenericMapping) {
    ApiCall call("MapGenericMask");
    if (!AccessMask || !GenericMapping) return;
    *AccessMask = security::map_generic(*AccessMask, *GenericMapping);
}

WINSIM_API BOOL WINAPI AccessCheck(PSECURITY_DESCRIPTOR pSecurityDescriptor, HANDLE ClientToken,
                                   DWORD DesiredAccess, PGENERIC_MAPPING GenericMapping,
                                   PPRIVILEGE_SET PrivilegeSet, LPDWORD PrivilegeSetLength,
                                   LPDWORD GrantedAccess, LPBOOL AccessStatus) {
    ApiCall call("AccessCheck");
    if (auto e = call.fault()) return fail(*e);
    if (!GenericMapping || !PrivilegeSetLength || !GrantedAccess || !AccessStatus) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    DWORD error = ERROR_SUCCESS;
    auto token = security::client_token(ClientToken, error);
    if (!token) return fail(error);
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
    if (!result.granted) ::SetLastError(ERROR_ACCESS_DENIED);
    return TRUE;
}
