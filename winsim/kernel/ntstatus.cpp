#include "winsim/kernel/ntstatus.h"

#include <ntsecapi.h>
#include <windows.h>
#include <winternl.h>

namespace winsim::kernel {

namespace {

// Read both ways: a status's error is its first row's, an error's status its first row's, so
// the rows that share a status or an error are ordered by which answer each way wins.
constexpr struct {
    NTSTATUS status;
    ULONG error;
} kRows[] = {
    {STATUS_SUCCESS, ERROR_SUCCESS},
    {STATUS_SOME_NOT_MAPPED, ERROR_SOME_NOT_MAPPED},
    {STATUS_NOT_ALL_ASSIGNED, ERROR_NOT_ALL_ASSIGNED},
    {STATUS_NONE_MAPPED, ERROR_NONE_MAPPED},
    {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    {STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE},
    {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
    {STATUS_NO_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
    {STATUS_NO_MEMORY, ERROR_OUTOFMEMORY},
    {STATUS_INSUFFICIENT_RESOURCES, ERROR_NO_SYSTEM_RESOURCES},
    {STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER},
    {STATUS_ACCESS_VIOLATION, ERROR_NOACCESS},
    {STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
    {STATUS_NO_SUCH_PRIVILEGE, ERROR_NO_SUCH_PRIVILEGE},
    {STATUS_PRIVILEGE_NOT_HELD, ERROR_PRIVILEGE_NOT_HELD},
    {STATUS_INVALID_OWNER, ERROR_INVALID_OWNER},
    {STATUS_INVALID_PRIMARY_GROUP, ERROR_INVALID_PRIMARY_GROUP},
    {STATUS_INVALID_SECURITY_DESCR, ERROR_INVALID_SECURITY_DESCR},
    {STATUS_INVALID_ACL, ERROR_INVALID_ACL},
    {STATUS_INVALID_SID, ERROR_INVALID_SID},
    {STATUS_NO_TOKEN, ERROR_NO_TOKEN},
    {STATUS_BAD_IMPERSONATION_LEVEL, ERROR_BAD_IMPERSONATION_LEVEL},
    {STATUS_NO_IMPERSONATION_TOKEN, ERROR_NO_IMPERSONATION_TOKEN},
    {STATUS_GENERIC_NOT_MAPPED, ERROR_GENERIC_NOT_MAPPED},
    {STATUS_OBJECT_TYPE_MISMATCH, ERROR_INVALID_HANDLE},
    {STATUS_INFO_LENGTH_MISMATCH, ERROR_BAD_LENGTH},
    {STATUS_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
    {STATUS_INTERNAL_ERROR, ERROR_INTERNAL_ERROR},
    {STATUS_NOT_IMPLEMENTED, ERROR_INVALID_FUNCTION},
    {STATUS_INVALID_INFO_CLASS, ERROR_INVALID_PARAMETER},
    {STATUS_RPC_NT_SERVER_UNAVAILABLE, RPC_S_SERVER_UNAVAILABLE},
    {STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE},
};

// FACILITY_NTWIN32: a Win32 error carried in an NTSTATUS, its code in the low word.
constexpr ULONG kNtWin32Facility = 0x7;

}  // namespace

std::optional<ULONG> error_of_status(NtStatus status) {
    for (const auto& row : kRows)
        if (row.status == status) return row.error;
    const auto bits = static_cast<ULONG>(status);
    if (((bits >> 16) & 0xFFF) == kNtWin32Facility && (bits >> 30) != 0) return bits & 0xFFFF;
    return std::nullopt;
}

NtStatus status_of_error(DWORD error) {
    for (const auto& row : kRows)
        if (row.error == error) return row.status;
    return STATUS_UNSUCCESSFUL;
}

NtStatus status_of_failure(DWORD error) {
    if (static_cast<NtStatus>(error) < 0) return static_cast<NtStatus>(error);
    const NtStatus status = status_of_error(error);
    return status < 0 ? status : STATUS_UNSUCCESSFUL;
}

}  // namespace winsim::kernel
