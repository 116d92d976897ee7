// The ANSI forms of the audit alarms.
#include "winsim/kernel/ansi.h"

#include <windows.h>

using winsim::fail;

WINSIM_FAULTABLE("AccessCheckAndAuditAlarmA");
WINSIM_API BOOL WINAPI AccessCheckAndAuditAlarmA(LPCSTR SubsystemName, LPVOID HandleId, LPSTR ObjectTypeName,
                                                 LPSTR ObjectName, PSECURITY_DESCRIPTOR SecurityDescriptor,
                                                 DWORD DesiredAccess, PGENERIC_MAPPING GenericMapping,
                                                 BOOL ObjectCreation, LPDWORD GrantedAccess, LPBOOL AccessStatus,
                                                 LPBOOL pfGenerateOnClose) {
    return winsim::api_call("AccessCheckAndAuditAlarmA", FALSE, [&]() -> BOOL {
        winsim::ansi::Arg subsystem(SubsystemName), type(ObjectTypeName), name(ObjectName);
        if (!subsystem.ok() || !type.ok() || !name.ok()) return fail(ERROR_INVALID_PARAMETER);
        return AccessCheckAndAuditAlarmW(subsystem, HandleId, type.get(), name.get(), SecurityDescriptor,
                                         DesiredAccess, GenericMapping, ObjectCreation, GrantedAccess, AccessStatus,
                                         pfGenerateOnClose);
    });
}

WINSIM_FAULTABLE("ObjectCloseAuditAlarmA");
WINSIM_API BOOL WINAPI ObjectCloseAuditAlarmA(LPCSTR SubsystemName, LPVOID HandleId, BOOL GenerateOnClose) {
    return winsim::api_call("ObjectCloseAuditAlarmA", FALSE, [&]() -> BOOL {
        winsim::ansi::Arg subsystem(SubsystemName);
        if (!subsystem.ok()) return fail(ERROR_INVALID_PARAMETER);
        return ObjectCloseAuditAlarmW(subsystem, HandleId, GenerateOnClose);
    });
}
