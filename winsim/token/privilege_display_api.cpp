// Exported LookupPrivilegeDisplayNameW: the name a privilege's user right shows people.
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/lsa/accounts.h"
#include "winsim/lsa/privileges.h"

#include <windows.h>

#include <cwchar>
#include <string_view>

namespace {

using winsim::fail;

struct DisplayName {
    std::wstring_view privilege;
    std::wstring_view display;
};

// The user rights as Windows names them in English (United States).
constexpr DisplayName kDisplayNames[] = {
    {L"SeCreateTokenPrivilege", L"Create a token object"},
    {L"SeAssignPrimaryTokenPrivilege", L"Replace a process level token"},
    {L"SeLockMemoryPrivilege", L"Lock pages in memory"},
    {L"SeIncreaseQuotaPrivilege", L"Adjust memory quotas for a process"},
    {L"SeMachineAccountPrivilege", L"Add workstations to domain"},
    {L"SeTcbPrivilege", L"Act as part of the operating system"},
    {L"SeSecurityPrivilege", L"Manage auditing and security log"},
    {L"SeTakeOwnershipPrivilege", L"Take ownership of files or other objects"},
    {L"SeLoadDriverPrivilege", L"Load and unload device drivers"},
    {L"SeSystemProfilePrivilege", L"Profile system performance"},
    {L"SeSystemtimePrivilege", L"Change the system time"},
    {L"SeProfileSingleProcessPrivilege", L"Profile single process"},
    {L"SeIncreaseBasePriorityPrivilege", L"Increase scheduling priority"},
    {L"SeCreatePagefilePrivilege", L"Create a pagefile"},
    {L"SeCreatePermanentPrivilege", L"Create permanent shared objects"},
    {L"SeBackupPrivilege", L"Back up files and directories"},
    {L"SeRestorePrivilege", L"Restore files and directories"},
    {L"SeShutdownPrivilege", L"Shut down the system"},
    {L"SeDebugPrivilege", L"Debug programs"},
    {L"SeAuditPrivilege", L"Generate security audits"},
    {L"SeSystemEnvironmentPrivilege", L"Modify firmware environment values"},
    {L"SeChangeNotifyPrivilege", L"Bypass traverse checking"},
    {L"SeRemoteShutdownPrivilege", L"Force shutdown from a remote system"},
    {L"SeUndockPrivilege", L"Remove computer from docking station"},
    {L"SeSyncAgentPrivilege", L"Synchronize directory service data"},
    {L"SeEnableDelegationPrivilege", L"Enable computer and user accounts to be trusted for delegation"},
    {L"SeManageVolumePrivilege", L"Perform volume maintenance tasks"},
    {L"SeImpersonatePrivilege", L"Impersonate a client after authentication"},
    {L"SeCreateGlobalPrivilege", L"Create global objects"},
    {L"SeTrustedCredManAccessPrivilege", L"Access Credential Manager as a trusted caller"},
    {L"SeRelabelPrivilege", L"Modify an object label"},
    {L"SeIncreaseWorkingSetPrivilege", L"Increase a process working set"},
    {L"SeTimeZonePrivilege", L"Change the time zone"},
    {L"SeCreateSymbolicLinkPrivilege", L"Create symbolic links"},
    {L"SeDelegateSessionUserImpersonatePrivilege",
     L"Obtain an impersonation token for another user in the same session"},
};

constexpr DWORD kEnglishUnitedStates = 0x0409;

}  // namespace

WINSIM_FAULTABLE("LookupPrivilegeDisplayNameW");
WINSIM_API BOOL WINAPI LookupPrivilegeDisplayNameW(LPCWSTR lpSystemName, LPCWSTR lpName, LPWSTR lpDisplayName,
                                                   LPDWORD cchDisplayName, LPDWORD lpLanguageId) {
    return winsim::api_call("LookupPrivilegeDisplayNameW", FALSE, [&]() -> BOOL {
        if (!cchDisplayName || !lpLanguageId) return fail(ERROR_INVALID_PARAMETER);
        if (!winsim::lsa::is_local_system(lpSystemName)) return fail(RPC_S_SERVER_UNAVAILABLE);
        if (!lpName) return fail(ERROR_NO_SUCH_PRIVILEGE);
        // The name is compared as LookupPrivilegeValueW compares it.
        const auto luid = winsim::lsa::privilege_value(lpName);
        const auto canonical = luid ? winsim::lsa::privilege_name(*luid) : std::nullopt;
        if (!canonical) return fail(ERROR_NO_SUCH_PRIVILEGE);
        for (const auto& entry : kDisplayNames) {
            if (entry.privilege != *canonical) continue;
            const DWORD length = static_cast<DWORD>(entry.display.size());
            if (!lpDisplayName || *cchDisplayName <= length) {
                *cchDisplayName = length + 1;
                return fail(ERROR_INSUFFICIENT_BUFFER);
            }
            std::wmemcpy(lpDisplayName, entry.display.data(), length);
            lpDisplayName[length] = L'\0';
            *cchDisplayName = length;
            *lpLanguageId = kEnglishUnitedStates;
            return TRUE;
        }
        return fail(ERROR_NO_SUCH_PRIVILEGE);
    });
}
