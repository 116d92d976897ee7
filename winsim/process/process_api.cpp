// Exported process functions: creation, identifiers and waiting.
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/kernel/objects.h"
#include "winsim/process/creation.h"
#include "winsim/security/privileges.h"
#include "winsim/token/token_handle.h"

#include <windows.h>


namespace {

using winsim::fail;

// The failure of a function whose failure value is not FALSE: the last error set, `failure`
// answered.
template <class T>
T fail_with(DWORD error, T failure) {
    // The result of fail is dropped on purpose, since it serves functions that answer BOOL.
    // Callers pass DWORD{0} rather than 0 so that T is deduced as DWORD.
    fail(error);
    return failure;
}

// The rights a token handle must carry before a process may be started from it. Both functions
// that take a token handle ask for this same set.
constexpr ACCESS_MASK kAssignAccess = TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY;

// The checks both forms share, then the model.
BOOL create(winsim::process::CreateRequest request, LPPROCESS_INFORMATION information) {
    // A null start-up structure given to an ANSI form arrives here still null and is refused here.
    // These argument checks run after the token checks of the exported functions, so a bad token
    // handle is reported before a null pointer.
    if (!request.startup || !information) return fail(ERROR_INVALID_PARAMETER);
    // Either one may be null, but not both: a null application name with the command line
    // "tool.exe -x" passes, because the image can be taken from the command line.
    if (!request.application_name && !request.command_line) return fail(ERROR_INVALID_PARAMETER);
    if (winsim::process::contradictory(request.flags)) return fail(ERROR_INVALID_PARAMETER);
    // The result is built in a local and copied out only after success, so a failed creation
    // leaves the caller's structure as it was.
    PROCESS_INFORMATION created{};
    // create_process answers an error code, with zero for success, which is turned here into the
    // last error and FALSE.
    if (DWORD error = winsim::process::create_process(request, created)) return fail(error);
    *information = created;
    return TRUE;
}

}  // namespace

WINSIM_FAULTABLE("CreateProcessAsUserW");
WINSIM_API BOOL WINAPI CreateProcessAsUserW(HANDLE hToken, LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                                            LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                            LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                                            DWORD dwCreationFlags, LPVOID lpEnvironment,
                                            LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                                            LPPROCESS_INFORMATION lpProcessInformation) {
    return winsim::api_call("CreateProcessAsUserW", FALSE, [&]() -> BOOL {
        (void)lpProcessAttributes;
        (void)lpThreadAttributes;
        // The image is opened as the caller, which a client below impersonation level cannot be.
        if (const DWORD error = winsim::token::acting_identity().error) return fail(error);
        // ref carries either an error or a token, so the error has to be looked at before
        // ref.token is followed.
        const auto ref = winsim::token::token_from_handle(hToken, kAssignAccess);
        if (ref.error) return fail(ref.error);
        // Only a primary token is accepted here; CreateProcessWithTokenW also takes impersonation
        // tokens of sufficient level.
        if (ref.token->type != TokenPrimary) return fail(ERROR_BAD_TOKEN_TYPE);
        // This is the token of the process itself, not of a client its thread may be
        // impersonating. The token offered is measured against it.
        const auto caller = winsim::token::primary_token(*winsim::kernel::current_process());
        if (!caller) return fail(ERROR_NO_TOKEN);
        // The privilege matters only when the token is not assignable by its relation to the
        // caller's own; an assignable one skips this block. The privilege is then sought in the
        // effective token, not in the primary token used for the comparison.
        if (!winsim::process::is_assignable(*ref.token, *caller)) {
            const auto effective = winsim::token::effective_token();
            if (!winsim::token::holds_enabled_privilege(
                    *effective, winsim::security::privilege_luid(L"SeAssignPrimaryTokenPrivilege")))
                return fail(ERROR_PRIVILEGE_NOT_HELD);
        }
        // inherit_handles is compared with FALSE because a BOOL may hold any nonzero number: 2
        // counts as true here, whereas a comparison with TRUE would make it false.
        return create({.token = ref.token,
                       .application_name = lpApplicationName,
                       .command_line = lpCommandLine,
                       .flags = dwCreationFlags,
                       .environment = lpEnvironment,
                       .current_directory = lpCurrentDirectory,
                       .startup = lpStartupInfo,
                       .inherit_handles = bInheritHandles != FALSE},
                      lpProcessInformation);
    });
}

WINSIM_FAULTABLE("CreateProcessW");
WINSIM_API BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                                      LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                      LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                                      DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                                      LPSTARTUPINFOW lpStartupInfo,
                                      LPPROCESS_INFORMATION lpProcessInformation) {
    return winsim::api_call("CreateProcessW", FALSE, [&]() -> BOOL {
        (void)lpProcessAttributes;
        (void)lpThreadAttributes;
        // The new process runs as the creating process, whoever its thread impersonates; its
        // image is still opened as the caller, which a client below impersonation level cannot be.
        if (const DWORD error = winsim::token::acting_identity().error) return fail(error);
        const auto token = winsim::token::primary_token(*winsim::kernel::current_process());
        if (!token) return fail(ERROR_NO_TOKEN);
        // No assignment right or privilege is asked for, as the token is the process's own and did
        // not come from a caller's handle.
        return create({.token = token,
                       .application_name = lpApplicationName,
                       .command_line = lpCommandLine,
                       .flags = dwCreationFlags,
                       .environment = lpEnvironment,
                       .current_directory = lpCurrentDirectory,
                       .startup = lpStartupInfo,
                       .inherit_handles = bInheritHandles != FALSE},
                      lpProcessInformation);
    });
}

WINSIM_FAULTABLE("GetProcessId");
WINSIM_API DWORD WINAPI GetProcessId(HANDLE Process) {
    return winsim::api_call("GetProcessId", DWORD{0}, [&]() -> DWORD {
        ACCESS_MASK access = 0;
        // The lookup also reports the access the handle was granted, which the check below relies
        // on. A handle that yields no Process fails before that access is read.
        const auto process = winsim::kernel::lookup_as<winsim::kernel::Process>(Process, &access);
        if (!process) return fail_with(ERROR_INVALID_HANDLE, DWORD{0});
        // Either query right is enough. A handle opened with PROCESS_TERMINATE alone shares no bit
        // with the two, so the test gives zero and the call fails with ERROR_ACCESS_DENIED.
        if (!(access & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION)))
            return fail_with(ERROR_ACCESS_DENIED, DWORD{0});
        return process->id;
    });
}

WINSIM_FAULTABLE("GetThreadId");
WINSIM_API DWORD WINAPI GetThreadId(HANDLE Thread) {
    return winsim::api_call("GetThreadId", DWORD{0}, [&]() -> DWORD {
        ACCESS_MASK access = 0;
        const auto thread = winsim::kernel::lookup_as<winsim::kernel::Thread>(Thread, &access);
        if (!thread) return fail_with(ERROR_INVALID_HANDLE, DWORD{0});
        // The thread rights have their own bit values, so the process constants cannot stand in
        // for them. A handle with only SYNCHRONIZE is refused, although it names a valid thread.
        if (!(access & (THREAD_QUERY_INFORMATION | THREAD_QUERY_LIMITED_INFORMATION)))
            return fail_with(ERROR_ACCESS_DENIED, DWORD{0});
        return thread->id;
    });
}

WINSIM_FAULTABLE("CreateProcessWithTokenW");
WINSIM_API BOOL WINAPI CreateProcessWithTokenW(HANDLE hToken, DWORD dwLogonFlags, LPCWSTR lpApplicationName,
                                               LPWSTR lpCommandLine, DWORD dwCreationFlags, LPVOID lpEnvironment,
                                               LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                                               LPPROCESS_INFORMATION lpProcessInformation) {
    return winsim::api_call("CreateProcessWithTokenW", FALSE, [&]() -> BOOL {
        // The two known flags are 1 and 2, so values 0 to 3 pass this test, while 4 leaves a bit
        // standing and is refused before the token is looked at.
        if (dwLogonFlags & ~DWORD{LOGON_WITH_PROFILE | LOGON_NETCREDENTIALS_ONLY}) return fail(ERROR_INVALID_PARAMETER);
        if (const DWORD error = winsim::token::acting_identity().error) return fail(error);
        const auto ref = winsim::token::token_from_handle(hToken, kAssignAccess);
        if (ref.error) return fail(ref.error);
        // A client's token serves when it may be acted as; the process gets a primary copy anyway.
        if (ref.token->type == TokenImpersonation && ref.token->impersonation_level < SecurityImpersonation)
            return fail(ERROR_BAD_IMPERSONATION_LEVEL);
        const auto effective = winsim::token::effective_token();
        // Unlike CreateProcessAsUserW, this form asks for its privilege whatever the token is,
        // even one equal to the caller's own. The test comes after the token checks, so an
        // unusable handle is reported first. A missing effective token counts as lacking the
        // privilege.
        if (!effective || !winsim::token::holds_enabled_privilege(
                              *effective, winsim::security::privilege_luid(L"SeImpersonatePrivilege")))
            return fail(ERROR_PRIVILEGE_NOT_HELD);
        // The function has no parameter for handle inheritance, so the request states false
        // outright. Null start-up or result pointers are left to create to refuse.
        return create({.token = ref.token,
                       .application_name = lpApplicationName,
                       .command_line = lpCommandLine,
                       .flags = dwCreationFlags,
                       .environment = lpEnvironment,
                       .current_directory = lpCurrentDirectory,
                       .startup = lpStartupInfo,
                       .inherit_handles = false},
                      lpProcessInformation);
    });
}
