// Exported native calls: NtQueryObject, NtQuerySecurityObject, NtSetSecurityObject,
// NtAccessCheck, RtlAdjustPrivilege and NtClose, answering NTSTATUS, and RtlNtStatusToDosError. Each is the Win32 function's
// work, its error turned into the status Windows' native layer gives.
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/kernel/native_call.h"
#include "winsim/kernel/ntstatus.h"
#include "winsim/kernel/objects.h"

#include <windows.h>
#include <winternl.h>

#include <cstring>
#include <string_view>

namespace {

NTSTATUS status_of(DWORD error) { return winsim::kernel::status_of_error(error); }

using winsim::kernel::native_call;

// Windows' names of the object types.
const wchar_t* type_name_of(const winsim::kernel::Object& object) {
    const std::string_view ours = object.type_name();
    if (ours == "mutex") return L"Mutant";
    const struct {
        std::string_view ours;
        const wchar_t* windows;
    } names[] = {{"event", L"Event"},   {"semaphore", L"Semaphore"}, {"section", L"Section"},
                 {"thread", L"Thread"}, {"process", L"Process"},     {"token", L"Token"},
                 {"file", L"File"}};
    for (const auto& n : names)
        if (n.ours == ours) return n.windows;
    return L"Unknown";
}

}  // namespace

WINSIM_FAULTABLE("NtQueryObject");
WINSIM_API NTSTATUS NTAPI NtQueryObject(HANDLE Handle, OBJECT_INFORMATION_CLASS ObjectInformationClass,
                                        PVOID ObjectInformation, ULONG ObjectInformationLength,
                                        PULONG ReturnLength) {
    return native_call("NtQueryObject", [&]() -> NTSTATUS {
        const auto entry = winsim::kernel::lookup(Handle);
        if (!entry) return STATUS_INVALID_HANDLE;
        if (ObjectInformationClass == ObjectBasicInformation) {
            if (ReturnLength) *ReturnLength = sizeof(PUBLIC_OBJECT_BASIC_INFORMATION);
            if (ObjectInformationLength < sizeof(PUBLIC_OBJECT_BASIC_INFORMATION))
                return STATUS_INFO_LENGTH_MISMATCH;
            if (!ObjectInformation) return STATUS_ACCESS_VIOLATION;
            PUBLIC_OBJECT_BASIC_INFORMATION basic{};
            basic.GrantedAccess = entry->access;
            basic.HandleCount = static_cast<ULONG>(winsim::kernel::handle_count(*entry->object));
            // The references beyond this call's own.
            basic.PointerCount = static_cast<ULONG>(entry->object.use_count() - 1);
            std::memcpy(ObjectInformation, &basic, sizeof basic);
            return STATUS_SUCCESS;
        }
        if (ObjectInformationClass == ObjectTypeInformation) {
            // The name's characters follow the record, in the caller's buffer.
            const std::wstring_view name = type_name_of(*entry->object);
            const ULONG bytes = static_cast<ULONG>(name.size() * sizeof(WCHAR));
            const ULONG needed = sizeof(PUBLIC_OBJECT_TYPE_INFORMATION) + bytes + sizeof(WCHAR);
            if (ReturnLength) *ReturnLength = needed;
            if (ObjectInformationLength < needed) return STATUS_INFO_LENGTH_MISMATCH;
            if (!ObjectInformation) return STATUS_ACCESS_VIOLATION;
            auto* out = static_cast<BYTE*>(ObjectInformation);
            auto* text = reinterpret_cast<WCHAR*>(out + sizeof(PUBLIC_OBJECT_TYPE_INFORMATION));
            std::memcpy(text, name.data(), bytes);
            text[name.size()] = L'\0';
            PUBLIC_OBJECT_TYPE_INFORMATION type{};
            type.TypeName = {static_cast<USHORT>(bytes), static_cast<USHORT>(bytes + sizeof(WCHAR)), text};
            std::memcpy(out, &type, sizeof type);
            return STATUS_SUCCESS;
        }
        return STATUS_INVALID_INFO_CLASS;
    });
}

WINSIM_FAULTABLE("NtQuerySecurityObject");
WINSIM_API NTSTATUS NTAPI NtQuerySecurityObject(HANDLE Handle, SECURITY_INFORMATION SecurityInformation,
                                                PSECURITY_DESCRIPTOR SecurityDescriptor, ULONG Length,
                                                PULONG LengthNeeded) {
    return native_call("NtQuerySecurityObject", [&]() -> NTSTATUS {
        if (!LengthNeeded) return STATUS_ACCESS_VIOLATION;
        DWORD needed = 0;
        const BOOL read =
            GetKernelObjectSecurity(Handle, SecurityInformation, SecurityDescriptor, Length, &needed);
        const DWORD error = read ? ERROR_SUCCESS : GetLastError();
        if (read || error == ERROR_INSUFFICIENT_BUFFER) *LengthNeeded = needed;
        return status_of(error);
    });
}

WINSIM_FAULTABLE("NtSetSecurityObject");
WINSIM_API NTSTATUS NTAPI NtSetSecurityObject(HANDLE Handle, SECURITY_INFORMATION SecurityInformation,
                                              PSECURITY_DESCRIPTOR SecurityDescriptor) {
    return native_call("NtSetSecurityObject", [&]() -> NTSTATUS {
        if (SetKernelObjectSecurity(Handle, SecurityInformation, SecurityDescriptor)) return STATUS_SUCCESS;
        return status_of(GetLastError());
    });
}

WINSIM_FAULTABLE("NtAccessCheck");
WINSIM_API NTSTATUS NTAPI NtAccessCheck(PSECURITY_DESCRIPTOR SecurityDescriptor, HANDLE ClientToken,
                                        ACCESS_MASK DesiredAccess, PGENERIC_MAPPING GenericMapping,
                                        PPRIVILEGE_SET PrivilegeSet, PULONG PrivilegeSetLength,
                                        PACCESS_MASK GrantedAccess, PNTSTATUS AccessStatus) {
    return native_call("NtAccessCheck", [&]() -> NTSTATUS {
        if (!AccessStatus || !GrantedAccess) return STATUS_ACCESS_VIOLATION;
        DWORD granted = 0;
        BOOL status = FALSE;
        if (!AccessCheck(SecurityDescriptor, ClientToken, DesiredAccess, GenericMapping, PrivilegeSet,
                         PrivilegeSetLength, &granted, &status))
            return status_of(GetLastError());
        // The check was made: its refusal is the access status, not the call's.
        *GrantedAccess = granted;
        *AccessStatus = status ? STATUS_SUCCESS : status_of(GetLastError());
        return STATUS_SUCCESS;
    });
}

WINSIM_FAULTABLE("RtlAdjustPrivilege");
WINSIM_API NTSTATUS NTAPI RtlAdjustPrivilege(ULONG Privilege, BOOLEAN Enable, BOOLEAN CurrentThread,
                                             PBOOLEAN Enabled) {
    return native_call("RtlAdjustPrivilege", [&]() -> NTSTATUS {
        if (!Enabled) return STATUS_ACCESS_VIOLATION;
        HANDLE token = nullptr;
        const ACCESS_MASK access = TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY;
        const BOOL opened = CurrentThread ? OpenThreadToken(GetCurrentThread(), access, FALSE, &token)
                                          : OpenProcessToken(GetCurrentProcess(), access, &token);
        if (!opened) return status_of(GetLastError());
        TOKEN_PRIVILEGES request{1,
                                 {{{Privilege, 0}, Enable ? static_cast<DWORD>(SE_PRIVILEGE_ENABLED) : 0u}}};
        TOKEN_PRIVILEGES previous{};
        DWORD length = 0;
        const BOOL adjusted =
            AdjustTokenPrivileges(token, FALSE, &request, sizeof previous, &previous, &length);
        const DWORD error = GetLastError();
        CloseHandle(token);
        if (!adjusted) return status_of(error);
        // A privilege the token lacks is adjusted in no way.
        if (error == ERROR_NOT_ALL_ASSIGNED) return STATUS_PRIVILEGE_NOT_HELD;
        // An unchanged privilege is not listed as before: it stood as asked.
        *Enabled = previous.PrivilegeCount ? (previous.Privileges[0].Attributes & SE_PRIVILEGE_ENABLED) != 0
                                           : Enable;
        return STATUS_SUCCESS;
    });
}

WINSIM_FAULTABLE("NtClose");
WINSIM_API NTSTATUS NTAPI NtClose(HANDLE Handle) {
    return native_call("NtClose", [&]() -> NTSTATUS {
        return CloseHandle(Handle) ? STATUS_SUCCESS : status_of(GetLastError());
    });
}

WINSIM_CANNOT_FAIL("RtlNtStatusToDosError");
WINSIM_API ULONG NTAPI RtlNtStatusToDosError(NTSTATUS Status) {
    return winsim::api_call("RtlNtStatusToDosError", [&]() -> ULONG {
        // Windows' answer for a status it has no error for, as LsaNtStatusToWinError's.
        return winsim::kernel::error_of_status(Status).value_or(ERROR_MR_MID_NOT_FOUND);
    });
}
