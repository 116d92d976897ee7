// Exported token functions: opening, duplicating and impersonating.
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/security/descriptor.h"
#include "winsim/token/impersonation.h"
#include "winsim/token/token_handle.h"

#include <windows.h>

#include <optional>

namespace {

using winsim::fail;
using winsim::token::Token;

BOOL finish(DWORD error) { return error == ERROR_SUCCESS ? TRUE : fail(error); }

bool valid_level(SECURITY_IMPERSONATION_LEVEL level) {
    return level >= SecurityAnonymous && level <= SecurityDelegation;
}

// DuplicateTokenEx's model, shared with DuplicateToken.
DWORD duplicate_token(HANDLE existing, DWORD desired, const SECURITY_ATTRIBUTES* attributes,
                      SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type, PHANDLE result) {
    if (!result || !valid_level(level) || (type != TokenPrimary && type != TokenImpersonation)) {
        return ERROR_INVALID_PARAMETER;
    }
    const auto source = winsim::token::token_from_handle(existing, TOKEN_DUPLICATE);
    if (source.error) return source.error;
    // A copy cannot be worth more than its source.
    if (source.token->type == TokenImpersonation) {
        const auto source_level = source.token->impersonation_level;
        if (type == TokenImpersonation && level > source_level) return ERROR_BAD_IMPERSONATION_LEVEL;
        if (type == TokenPrimary && source_level < SecurityImpersonation)
            return ERROR_BAD_IMPERSONATION_LEVEL;
    }
    std::optional<winsim::security::SecurityDescriptor> descriptor;
    if (attributes && attributes->lpSecurityDescriptor) {
        descriptor = winsim::security::read_descriptor(attributes->lpSecurityDescriptor);
        if (!descriptor) return ERROR_INVALID_SECURITY_DESCR;
    }
    // Asking more than the source handle holds is checked against the source's descriptor, as
    // DuplicateTokenEx documents: the copy's own descriptor is not the caller's to grant from.
    ACCESS_MASK access = source.access;
    if (desired != 0) {
        if (DWORD error = winsim::token::access_beyond_handle(*source.token, desired, source.access, access))
            return error;
    }
    auto copy = winsim::token::duplicate(*source.token, type, level);
    if (descriptor) {
        if (!descriptor->owner) descriptor->owner = copy->security.owner;
        if (!descriptor->group) descriptor->group = copy->security.group;
        copy->security = std::move(*descriptor);
    }
    *result = winsim::kernel::insert(copy, access);
    return ERROR_SUCCESS;
}

}  // namespace

WINSIM_FAULTABLE("OpenProcessToken");
WINSIM_API BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
    return winsim::api_call("OpenProcessToken", FALSE, [&]() -> BOOL {
        if (!TokenHandle) return fail(ERROR_INVALID_PARAMETER);
        const auto process = winsim::kernel::lookup_as<winsim::kernel::Process>(ProcessHandle);
        if (!process) return fail(ERROR_INVALID_HANDLE);
        const auto primary = winsim::token::primary_token(*process);
        if (!primary) return fail(ERROR_NO_TOKEN);
        // Checked as whoever opens it, not as the token being opened.
        const auto caller = winsim::token::acting_identity();
        if (!caller) return fail(caller.error);
        return finish(winsim::token::open_token(primary, *caller, DesiredAccess, TokenHandle));
    });
}

WINSIM_FAULTABLE("OpenThreadToken");
WINSIM_API BOOL WINAPI OpenThreadToken(HANDLE ThreadHandle, DWORD DesiredAccess, BOOL OpenAsSelf,
                                       PHANDLE TokenHandle) {
    return winsim::api_call("OpenThreadToken", FALSE, [&]() -> BOOL {
        if (!TokenHandle) return fail(ERROR_INVALID_PARAMETER);
        const auto thread = winsim::kernel::lookup_as<winsim::kernel::Thread>(ThreadHandle);
        if (!thread) return fail(ERROR_INVALID_HANDLE);
        const auto token = winsim::token::impersonation_token(*thread);
        if (!token) return fail(ERROR_NO_TOKEN);
        if (token->impersonation_level == SecurityAnonymous) return fail(ERROR_CANT_OPEN_ANONYMOUS);
        // OpenAsSelf: checked as the process; else as the calling thread acts, which a client
        // at identification level cannot be acted as.
        if (OpenAsSelf) {
            const auto self = winsim::token::primary_token(*winsim::kernel::current_process());
            if (!self) return fail(ERROR_NO_TOKEN);
            return finish(winsim::token::open_token(token, *self, DesiredAccess, TokenHandle));
        }
        const auto caller = winsim::token::acting_identity();
        if (!caller) return fail(caller.error);
        return finish(winsim::token::open_token(token, *caller, DesiredAccess, TokenHandle));
    });
}

WINSIM_FAULTABLE("DuplicateToken");
WINSIM_API BOOL WINAPI DuplicateToken(HANDLE ExistingTokenHandle,
                                      SECURITY_IMPERSONATION_LEVEL ImpersonationLevel,
                                      PHANDLE DuplicateTokenHandle) {
    return winsim::api_call("DuplicateToken", FALSE, [&]() -> BOOL {
        return finish(duplicate_token(ExistingTokenHandle, TOKEN_IMPERSONATE | TOKEN_QUERY, nullptr,
                                      ImpersonationLevel, TokenImpersonation, DuplicateTokenHandle));
    });
}

WINSIM_FAULTABLE("DuplicateTokenEx");
WINSIM_API BOOL WINAPI DuplicateTokenEx(HANDLE hExistingToken, DWORD dwDesiredAccess,
                                        LPSECURITY_ATTRIBUTES lpTokenAttributes,
                                        SECURITY_IMPERSONATION_LEVEL ImpersonationLevel, TOKEN_TYPE TokenType,
                                        PHANDLE phNewToken) {
    return winsim::api_call("DuplicateTokenEx", FALSE, [&]() -> BOOL {
        return finish(duplicate_token(hExistingToken, dwDesiredAccess, lpTokenAttributes, ImpersonationLevel,
                                      TokenType, phNewToken));
    });
}

WINSIM_FAULTABLE("ImpersonateLoggedOnUser");
WINSIM_API BOOL WINAPI ImpersonateLoggedOnUser(HANDLE hToken) {
    return winsim::api_call("ImpersonateLoggedOnUser", FALSE, [&]() -> BOOL {
        const auto ref = winsim::token::token_from_handle(hToken, TOKEN_QUERY);
        if (ref.error) return fail(ref.error);
        const bool primary = ref.token->type == TokenPrimary;
        const ACCESS_MASK needed = primary ? TOKEN_DUPLICATE : TOKEN_IMPERSONATE;
        if ((ref.access & needed) != needed) return fail(ERROR_ACCESS_DENIED);
        const auto caller = winsim::token::primary_token(*winsim::kernel::current_process());
        if (!caller) return fail(ERROR_NO_TOKEN);
        auto token = primary ? winsim::token::duplicate(*ref.token, TokenImpersonation, SecurityImpersonation)
                             : ref.token;
        winsim::token::impersonate(*winsim::kernel::current_thread(),
                                   winsim::token::client_for(*caller, std::move(token)));
        return TRUE;
    });
}

WINSIM_FAULTABLE("SetThreadToken");
WINSIM_API BOOL WINAPI SetThreadToken(PHANDLE Thread, HANDLE Token) {
    return winsim::api_call("SetThreadToken", FALSE, [&]() -> BOOL {
        ACCESS_MASK access = THREAD_SET_THREAD_TOKEN;
        const auto thread = Thread ? winsim::kernel::lookup_as<winsim::kernel::Thread>(*Thread, &access)
                                   : winsim::kernel::current_thread();
        if (!thread) return fail(ERROR_INVALID_HANDLE);
        if (!(access & THREAD_SET_THREAD_TOKEN)) return fail(ERROR_ACCESS_DENIED);
        if (!Token) {
            winsim::token::revert(*thread);
            return TRUE;
        }
        const auto ref = winsim::token::token_from_handle(Token, TOKEN_IMPERSONATE);
        if (ref.error) return fail(ref.error);
        if (ref.token->type != TokenImpersonation) return fail(ERROR_BAD_TOKEN_TYPE);
        const auto caller = winsim::token::primary_token(*winsim::kernel::current_process());
        if (!caller) return fail(ERROR_NO_TOKEN);
        winsim::token::impersonate(*thread, winsim::token::client_for(*caller, ref.token));
        return TRUE;
    });
}

WINSIM_FAULTABLE("RevertToSelf");
WINSIM_API BOOL WINAPI RevertToSelf(void) {
    return winsim::api_call("RevertToSelf", FALSE, [&]() -> BOOL {
        winsim::token::revert(*winsim::kernel::current_thread());
        return TRUE;
    });
}
