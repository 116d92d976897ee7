// The entry helper for exported native calls, which answer NTSTATUS.
#pragma once

#include "winsim/kernel/api_call.h"
#include "winsim/kernel/ntstatus.h"

#include <windows.h>

#include <string_view>

namespace winsim::kernel {

// Answered by the entry helper alone: an injected fault or an exception, whose Win32 code
// is in the last error.
inline constexpr NtStatus kFailedAtEntry = static_cast<NtStatus>(0xE0570000L);

// `body` answers NTSTATUS; a fault or exception at the entry becomes the status of its error.
template <class Body>
NtStatus native_call(std::string_view name, Body&& body) {
    const NtStatus status = winsim::api_call(name, kFailedAtEntry, body);
    return status == kFailedAtEntry ? status_of_failure(GetLastError()) : status;
}

}  // namespace winsim::kernel
