// Windows' privileges: their names and LUIDs, and the ones the security model checks itself.
#pragma once

#include <winsim/api/types.h>

#include <array>
#include <string_view>

namespace winsim::security {

// Windows numbers its privileges from 2 in this order; the LUID's low part is the number.
inline constexpr DWORD kFirstPrivilegeValue = 2;
inline constexpr std::array<std::wstring_view, 35> kPrivilegeNames = {
    L"SeCreateTokenPrivilege",
    L"SeAssignPrimaryTokenPrivilege",
    L"SeLockMemoryPrivilege",
    L"SeIncreaseQuotaPrivilege",
    L"SeMachineAccountPrivilege",
    L"SeTcbPrivilege",
    L"SeSecurityPrivilege",
    L"SeTakeOwnershipPrivilege",
    L"SeLoadDriverPrivilege",
    L"SeSystemProfilePrivilege",
    L"SeSystemtimePrivilege",
    L"SeProfileSingleProcessPrivilege",
    L"SeIncreaseBasePriorityPrivilege",
    L"SeCreatePagefilePrivilege",
    L"SeCreatePermanentPrivilege",
    L"SeBackupPrivilege",
    L"SeRestorePrivilege",
    L"SeShutdownPrivilege",
    L"SeDebugPrivilege",
    L"SeAuditPrivilege",
    L"SeSystemEnvironmentPrivilege",
    L"SeChangeNotifyPrivilege",
    L"SeRemoteShutdownPrivilege",
    L"SeUndockPrivilege",
    L"SeSyncAgentPrivilege",
    L"SeEnableDelegationPrivilege",
    L"SeManageVolumePrivilege",
    L"SeImpersonatePrivilege",
    L"SeCreateGlobalPrivilege",
    L"SeTrustedCredManAccessPrivilege",
    L"SeRelabelPrivilege",
    L"SeIncreaseWorkingSetPrivilege",
    L"SeTimeZonePrivilege",
    L"SeCreateSymbolicLinkPrivilege",
    L"SeDelegateSessionUserImpersonatePrivilege",
};

// The LUID of a privilege by its exact name, for names written in winsim's own code: an unknown
// one does not compile.
consteval LUID privilege_luid(std::wstring_view name) {
    for (std::size_t i = 0; i < kPrivilegeNames.size(); ++i) {
        if (kPrivilegeNames[i] == name) return LUID{static_cast<DWORD>(kFirstPrivilegeValue + i), 0};
    }
    throw "not a privilege name";
}

inline constexpr LUID kSecurityPrivilege = privilege_luid(L"SeSecurityPrivilege");
inline constexpr LUID kTakeOwnershipPrivilege = privilege_luid(L"SeTakeOwnershipPrivilege");
inline constexpr LUID kAuditPrivilege = privilege_luid(L"SeAuditPrivilege");

}  // namespace winsim::security
