// Exported token functions: information, privileges, membership and the user's name.
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/lsa/accounts.h"
#include "winsim/security/privileges.h"
#include "winsim/token/privilege_adjust.h"
#include "winsim/token/token_handle.h"
#include "winsim/token/token.h"
#include "winsim/token/token_information.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cwchar>

namespace {

using winsim::fail;

}  // namespace

WINSIM_FAULTABLE("GetTokenInformation");
WINSIM_API BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                           LPVOID TokenInformation, DWORD TokenInformationLength,
                                           PDWORD ReturnLength) {
    return winsim::api_call("GetTokenInformation", FALSE, [&]() -> BOOL {
        if (!ReturnLength) return fail(ERROR_NOACCESS);
        const auto ref =
            winsim::token::token_from_handle(TokenHandle, winsim::token::query_access(TokenInformationClass));
        if (ref.error) return fail(ref.error);
        const auto caller = winsim::token::effective_token();
        auto caller_holds = [&](LUID privilege) {
            return caller && winsim::token::holds_enabled_privilege(*caller, privilege);
        };
        // A token's audit policy is the auditor's to read.
        if (TokenInformationClass == TokenAuditPolicy && !caller_holds(winsim::security::kSecurityPrivilege))
            return fail(ERROR_PRIVILEGE_NOT_HELD);
        const DWORD error = winsim::token::query_information(
            *ref.token, TokenInformationClass, TokenInformation, TokenInformationLength, ReturnLength);
        if (error != ERROR_SUCCESS) return fail(error);
        if (TokenInformationClass == TokenLinkedToken) {
            // Only a caller that may act as part of the system gets the partner as a primary token.
            auto partner = winsim::token::linked_token(
                *ref.token, caller_holds(winsim::security::privilege_luid(L"SeTcbPrivilege")));
            static_cast<TOKEN_LINKED_TOKEN*>(TokenInformation)->LinkedToken =
                winsim::kernel::insert(partner, TOKEN_ALL_ACCESS);
        }
        return TRUE;
    });
}

WINSIM_FAULTABLE("AdjustTokenPrivileges");
WINSIM_API BOOL WINAPI AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges,
                                             PTOKEN_PRIVILEGES NewState, DWORD BufferLength,
                                             PTOKEN_PRIVILEGES PreviousState, PDWORD ReturnLength) {
    return winsim::api_call("AdjustTokenPrivileges", FALSE, [&]() -> BOOL {
        if (!DisableAllPrivileges && !NewState) return fail(ERROR_INVALID_PARAMETER);
        if (PreviousState && !ReturnLength) return fail(ERROR_INVALID_PARAMETER);
        const ACCESS_MASK required = TOKEN_ADJUST_PRIVILEGES | (PreviousState ? TOKEN_QUERY : 0);
        const auto ref = winsim::token::token_from_handle(TokenHandle, required);
        if (ref.error) return fail(ref.error);
        // Planned and applied on one state: another thread's change lands before or after.
        const auto held = ref.token->hold();

        auto change = DisableAllPrivileges ? winsim::token::plan_disable_all(held)
                                           : winsim::token::plan_adjust(
                                                 held, {NewState->Privileges, NewState->PrivilegeCount});
        if (PreviousState) {
            const std::size_t count = change.previous.size();
            const DWORD needed = static_cast<DWORD>(
                std::max(sizeof(TOKEN_PRIVILEGES),
                         offsetof(TOKEN_PRIVILEGES, Privileges) + sizeof(LUID_AND_ATTRIBUTES) * count));
            *ReturnLength = needed;
            // Nothing changes unless the previous state can be handed back.
            if (BufferLength < needed) return fail(ERROR_INSUFFICIENT_BUFFER);
            PreviousState->PrivilegeCount = static_cast<DWORD>(count);
            LUID_AND_ATTRIBUTES* entries = PreviousState->Privileges;
            std::copy(change.previous.begin(), change.previous.end(), entries);
        }
        const bool all_assigned = change.all_assigned;
        winsim::token::apply(held, std::move(change));
        SetLastError(all_assigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
        return TRUE;
    });
}

WINSIM_FAULTABLE("CheckTokenMembership");
WINSIM_API BOOL WINAPI CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, PBOOL IsMember) {
    return winsim::api_call("CheckTokenMembership", FALSE, [&]() -> BOOL {
        if (!IsMember) return fail(ERROR_INVALID_PARAMETER);
        // As on Windows, a failed check leaves no stale answer behind.
        *IsMember = FALSE;
        const auto sid = winsim::security::Sid::from_bytes(SidToCheck);
        if (!sid) return fail(ERROR_INVALID_SID);

        std::shared_ptr<winsim::token::Token> token;
        if (TokenHandle) {
            auto entry = winsim::kernel::lookup_as<winsim::token::Token>(TokenHandle);
            if (!entry) return fail(ERROR_INVALID_HANDLE);
            if (entry->type != TokenImpersonation) return fail(ERROR_NO_IMPERSONATION_TOKEN);
            const auto ref = winsim::token::token_from_handle(TokenHandle, TOKEN_QUERY);
            if (ref.error) return fail(ref.error);
            token = ref.token;
        } else {
            // Without a handle: the thread's impersonation token, else (as an implicit
            // duplicate) the process token.
            token = winsim::token::effective_token();
            if (!token) return fail(ERROR_NO_TOKEN);
        }
        if (token->type == TokenImpersonation && token->impersonation_level < SecurityIdentification) {
            return fail(ERROR_BAD_IMPERSONATION_LEVEL);
        }
        *IsMember = winsim::token::is_member(*token, *sid) ? TRUE : FALSE;
        return TRUE;
    });
}

// The user of the thread's effective token, by its account name.
WINSIM_FAULTABLE("GetUserNameW");
WINSIM_API BOOL WINAPI GetUserNameW(LPWSTR lpBuffer, LPDWORD pcbBuffer) {
    return winsim::api_call("GetUserNameW", FALSE, [&]() -> BOOL {
        if (!pcbBuffer) return fail(ERROR_INVALID_PARAMETER);
        const auto token = winsim::token::effective_token();
        if (!token) return fail(ERROR_NO_TOKEN);
        const auto account = winsim::lsa::lookup_sid(token->user.sid);
        if (!account) return fail(ERROR_NONE_MAPPED);
        const DWORD needed = static_cast<DWORD>(account->name.size() + 1);
        if (!lpBuffer || *pcbBuffer < needed) {
            *pcbBuffer = needed;
            return fail(ERROR_INSUFFICIENT_BUFFER);
        }
        std::wmemcpy(lpBuffer, account->name.c_str(), needed);
        *pcbBuffer = needed;
        return TRUE;
    });
}
