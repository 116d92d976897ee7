// AccessCheckAndAuditAlarmW and ObjectCloseAuditAlarmW: the access check of the impersonated
// client, with the audit events the object's SACL asks for.
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/kernel/objects.h"
#include "winsim/lsa/privileges.h"
#include "winsim/security/access_api_support.h"
#include "winsim/security/access_check.h"
#include "winsim/security/audit_log.h"
#include "winsim/security/privileges.h"
#include "winsim/token/token.h"

#include <windows.h>

using namespace winsim;

namespace {

constexpr ACCESS_MASK kGenericBits = GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL;

// Only a process whose own token holds the audit privilege may generate audits, whoever its
// thread impersonates.
bool process_may_audit() {
    auto process = kernel::current_process();
    auto primary = process ? token::primary_token(*process) : nullptr;
    return primary && token::holds_enabled_privilege(*primary, security::kAuditPrivilege);
}

std::wstring text_or_empty(LPCWSTR text) { return text ? std::wstring(text) : std::wstring(); }

}  // namespace

WINSIM_FAULTABLE("AccessCheckAndAuditAlarmW");
WINSIM_API BOOL WINAPI AccessCheckAndAuditAlarmW(LPCWSTR SubsystemName, LPVOID HandleId,
                                                 LPWSTR ObjectTypeName, LPWSTR ObjectName,
                                                 PSECURITY_DESCRIPTOR SecurityDescriptor, DWORD DesiredAccess,
                                                 PGENERIC_MAPPING GenericMapping, BOOL ObjectCreation,
                                                 LPDWORD GrantedAccess, LPBOOL AccessStatus,
                                                 LPBOOL pfGenerateOnClose) {
    return winsim::api_call("AccessCheckAndAuditAlarmW", FALSE, [&]() -> BOOL {
        (void)ObjectCreation;  // creation and opening are checked alike
        if (!SubsystemName || !GenericMapping || !GrantedAccess || !AccessStatus || !pfGenerateOnClose) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        if (!process_may_audit()) return fail(ERROR_PRIVILEGE_NOT_HELD);
        auto client = token::impersonation_token(*kernel::current_thread());
        if (!client) return fail(ERROR_NO_IMPERSONATION_TOKEN);
        if (client->impersonation_level < SecurityIdentification) return fail(ERROR_BAD_IMPERSONATION_LEVEL);
        if (DesiredAccess & kGenericBits) return fail(ERROR_GENERIC_NOT_MAPPED);
        DWORD error = ERROR_SUCCESS;
        auto descriptor = security::checked_descriptor(SecurityDescriptor, error);
        if (!descriptor) return fail(error);

        auto result = security::check_access(*descriptor, *client, DesiredAccess, *GenericMapping);
        if (result.error != ERROR_SUCCESS) return fail(result.error);

        const ACCESS_MASK asked = result.granted && (DesiredAccess & MAXIMUM_ALLOWED)
                                      ? (DesiredAccess & ~MAXIMUM_ALLOWED) | result.granted_access
                                      : DesiredAccess;
        bool generated = false;
        if (security::sacl_audits(*descriptor, *client, asked, result.granted, *GenericMapping)) {
            security::AuditEvent event;
            event.event = "access";
            event.subsystem = SubsystemName;
            event.handle_id = reinterpret_cast<std::uintptr_t>(HandleId);
            event.object_type = text_or_empty(ObjectTypeName);
            event.object_name = text_or_empty(ObjectName);
            event.user = client->user.sid.str();
            event.desired = DesiredAccess;
            event.granted = result.granted_access;
            event.success = result.granted;
            generated = security::record_audit(event);
        }

        *GrantedAccess = result.granted_access;
        *AccessStatus = result.granted ? TRUE : FALSE;
        *pfGenerateOnClose = generated ? TRUE : FALSE;
        if (!result.granted) ::SetLastError(result.denial);
        return TRUE;
    });
}

WINSIM_FAULTABLE("ObjectCloseAuditAlarmW");
WINSIM_API BOOL WINAPI ObjectCloseAuditAlarmW(LPCWSTR SubsystemName, LPVOID HandleId, BOOL GenerateOnClose) {
    return winsim::api_call("ObjectCloseAuditAlarmW", FALSE, [&]() -> BOOL {
        if (!SubsystemName) return fail(ERROR_INVALID_PARAMETER);
        if (!process_may_audit()) return fail(ERROR_PRIVILEGE_NOT_HELD);
        if (GenerateOnClose) {
            security::AuditEvent event;
            event.event = "close";
            event.subsystem = SubsystemName;
            event.handle_id = reinterpret_cast<std::uintptr_t>(HandleId);
            security::record_audit(event);
        }
        return TRUE;
    });
}
