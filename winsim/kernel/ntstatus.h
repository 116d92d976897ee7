// NTSTATUS values and Win32 errors, each read as the other: the one table the native calls,
// the LSA functions, LsaNtStatusToWinError and RtlNtStatusToDosError share.
#pragma once

#include <winsim/api/types.h>

#include <optional>

namespace winsim::kernel {

using NtStatus = LONG;

// The Win32 error a status stands for: the table's, or the code a FACILITY_NTWIN32 status
// carries; none for a status the table does not know.
std::optional<ULONG> error_of_status(NtStatus status);
// The status the native layer answers for a Win32 error; STATUS_UNSUCCESSFUL for one it has
// no status for.
NtStatus status_of_error(DWORD error);
// The same for a failure, such as a profile's fault: a code of NTSTATUS error severity stays
// as it is, and a failure never becomes a success status.
NtStatus status_of_failure(DWORD error);

}  // namespace winsim::kernel
