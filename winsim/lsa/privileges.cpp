#include "winsim/lsa/privileges.h"

#include "winsim/lsa/text.h"

#include <array>

namespace winsim::lsa {

namespace {

// Windows numbers its privileges from 2 in this order; the LUID's low part is the number.
constexpr std::array<std::wstring_view, 35> kNames = {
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

constexpr DWORD kFirstValue = 2;

}  // namespace

std::optional<LUID> privilege_value(std::wstring_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (equal_names(kNames[i], name)) return LUID{static_cast<DWORD>(kFirstValue + i), 0};
    }
    return std::nullopt;
}

std::optional<std::wstring_view> privilege_name(LUID luid) {
    if (luid.HighPart != 0 || luid.LowPart < kFirstValue || luid.LowPart - kFirstValue >= kNames.size()) {
        return std::nullopt;
    }
    return kNames[luid.LowPart - kFirstValue];
}

LUID privilege(std::wstring_view name) {
    if (auto luid = privilege_value(name)) return *luid;
    throw std::invalid_argument("unknown privilege");
}

}  // namespace winsim::lsa
