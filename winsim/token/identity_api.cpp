// Exported AllocateLocallyUniqueId, PrivilegeCheck, ImpersonateSelf and ImpersonateAnonymousToken.
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/token/impersonation.h"
#include "winsim/token/logon.h"
#include "winsim/token/token.h"
#include "winsim/token/token_handle.h"

#include <windows.h>

using winsim::fail;

WINSIM_FAULTABLE("AllocateLocallyUniqueId");
WINSIM_API BOOL WINAPI AllocateLocallyUniqueId(PLUID Luid) {
    return winsim::api_call("AllocateLocallyUniqueId", FALSE, [&]() -> BOOL {
        if (!Luid) return fail(ERROR_NOACCESS);
        *Luid = winsim::token::allocate_luid();
        return TRUE;
    });
}

WINSIM_FAULTABLE("PrivilegeCheck");
WINSIM_API BOOL WINAPI PrivilegeCheck(HANDLE ClientToken, PPRIVILEGE_SET RequiredPrivileges,
                                      LPBOOL pfResult) {
    return winsim::api_call("PrivilegeCheck", FALSE, [&]() -> BOOL {
        const auto ref =
            winsim::token::token_from_handle(ClientToken, TOKEN_QUERY, winsim::token::TokenUse::Client);
        if (ref.error) return fail(ref.error);
        if (!RequiredPrivileges || !pfResult) return fail(ERROR_NOACCESS);
        const DWORD count = RequiredPrivileges->PrivilegeCount;
        // The set's own count bounds it; Windows takes no more than the privileges there are.
        if (count > 64 || (RequiredPrivileges->Control & ~DWORD{PRIVILEGE_SET_ALL_NECESSARY}))
            return fail(ERROR_INVALID_PARAMETER);
        const bool all = RequiredPrivileges->Control & PRIVILEGE_SET_ALL_NECESSARY;
        DWORD enabled = 0;
        for (DWORD i = 0; i < count; ++i) {
            auto& entry = RequiredPrivileges->Privilege[i];
            const bool held = winsim::token::holds_enabled_privilege(*ref.token, entry.Luid);
            // The used mark is the only attribute PrivilegeCheck writes.
            if (held) entry.Attributes |= SE_PRIVILEGE_USED_FOR_ACCESS;
            enabled += held;
        }
        *pfResult = all ? enabled == count : (enabled > 0 || count == 0);
        return TRUE;
    });
}

WINSIM_FAULTABLE("ImpersonateSelf");
WINSIM_API BOOL WINAPI ImpersonateSelf(SECURITY_IMPERSONATION_LEVEL ImpersonationLevel) {
    return winsim::api_call("ImpersonateSelf", FALSE, [&]() -> BOOL {
        if (ImpersonationLevel < SecurityAnonymous || ImpersonationLevel > SecurityDelegation)
            return fail(ERROR_BAD_IMPERSONATION_LEVEL);
        // A copy of the process's token at that level, as DuplicateToken makes it, set on the thread.
        HANDLE process = nullptr, copy = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE, &process)) return FALSE;
        const BOOL duplicated = DuplicateToken(process, ImpersonationLevel, &copy);
        const DWORD error = GetLastError();
        CloseHandle(process);
        if (!duplicated) return fail(error);
        const BOOL set = SetThreadToken(nullptr, copy);
        const DWORD set_error = GetLastError();
        CloseHandle(copy);
        return set ? TRUE : fail(set_error);
    });
}

WINSIM_FAULTABLE("ImpersonateAnonymousToken");
WINSIM_API BOOL WINAPI ImpersonateAnonymousToken(HANDLE ThreadHandle) {
    return winsim::api_call("ImpersonateAnonymousToken", FALSE, [&]() -> BOOL {
        ACCESS_MASK access = 0;
        const auto thread = winsim::kernel::lookup_as<winsim::kernel::Thread>(ThreadHandle, &access);
        if (!thread) return fail(ERROR_INVALID_HANDLE);
        if (!(access & THREAD_IMPERSONATE)) return fail(ERROR_ACCESS_DENIED);
        // As Windows documents: a restricted process may not take the anonymous identity.
        const auto self = winsim::token::primary_token(*winsim::kernel::current_process());
        if (!self) return fail(ERROR_NO_TOKEN);
        if (!self->restricted_sids.empty()) return fail(ERROR_ACCESS_DENIED);
        winsim::token::impersonate(*thread, winsim::token::anonymous_token());
        return TRUE;
    });
}
