// Exported kernel functions: handles, local memory, last error.
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/kernel/local_memory.h"
#include "winsim/kernel/objects.h"

#include <windows.h>

namespace {
thread_local DWORD last_error = ERROR_SUCCESS;
}

WINSIM_CANNOT_FAIL("GetCurrentProcess");
WINSIM_API HANDLE WINAPI GetCurrentProcess(void) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
}

WINSIM_CANNOT_FAIL("GetCurrentThread");
WINSIM_API HANDLE WINAPI GetCurrentThread(void) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));
}

WINSIM_CANNOT_FAIL("GetCurrentProcessId");
WINSIM_API DWORD WINAPI GetCurrentProcessId(void) { return winsim::kernel::current_process()->id; }

WINSIM_CANNOT_FAIL("GetCurrentThreadId");
WINSIM_API DWORD WINAPI GetCurrentThreadId(void) { return winsim::kernel::current_thread()->id; }

WINSIM_FAULTABLE("CloseHandle");
WINSIM_API BOOL WINAPI CloseHandle(HANDLE hObject) {
    return winsim::api_call("CloseHandle", FALSE, [&]() -> BOOL {
        // Closing a pseudo-handle is allowed and does nothing.
        if (hObject == GetCurrentProcess() || hObject == GetCurrentThread()) return TRUE;
        if (!winsim::kernel::close(hObject)) return winsim::fail(ERROR_INVALID_HANDLE);
        return TRUE;
    });
}

WINSIM_FAULTABLE("DuplicateHandle");
WINSIM_API BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle,
                                       HANDLE hTargetProcessHandle, LPHANDLE lpTargetHandle,
                                       DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwOptions) {
    return winsim::api_call("DuplicateHandle", FALSE, [&]() -> BOOL {
        (void)bInheritHandle;
        using winsim::kernel::Process;
        // Only the one emulated process exists: both process handles must name it.
        auto source_process = winsim::kernel::lookup_as<Process>(hSourceProcessHandle);
        auto target_process = winsim::kernel::lookup_as<Process>(hTargetProcessHandle);
        if (!source_process || !target_process) return winsim::fail(ERROR_INVALID_HANDLE);
        auto entry = winsim::kernel::lookup(hSourceHandle);
        if (!entry) return winsim::fail(ERROR_INVALID_HANDLE);
        if (dwOptions & ~(DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS))
            return winsim::fail(ERROR_INVALID_PARAMETER);
        ACCESS_MASK access = entry->access;
        DWORD error = ERROR_SUCCESS;
        if (!(dwOptions & DUPLICATE_SAME_ACCESS))
            error = entry->object->access_for_copy(dwDesiredAccess, entry->access, access);
        if (!error && lpTargetHandle) *lpTargetHandle = winsim::kernel::insert(entry->object, access);
        // The source is closed whether or not the copy was made, as Windows documents.
        if (dwOptions & DUPLICATE_CLOSE_SOURCE) winsim::kernel::close(hSourceHandle);
        return error ? winsim::fail(error) : TRUE;
    });
}

WINSIM_FAULTABLE("LocalAlloc");
WINSIM_API HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    return winsim::api_call("LocalAlloc", nullptr, [&]() -> HLOCAL {
        // Moveable blocks would need LocalLock; the fixed kind is the one in use.
        if (uFlags & ~static_cast<UINT>(LMEM_ZEROINIT)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        void* block = winsim::local::alloc(uBytes, (uFlags & LMEM_ZEROINIT) != 0);
        if (!block) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return block;
    });
}

WINSIM_FAULTABLE("LocalFree");
WINSIM_API HLOCAL WINAPI LocalFree(HLOCAL hMem) {
    return winsim::api_call("LocalFree", hMem, [&]() -> HLOCAL {
        if (!hMem) return nullptr;
        if (!winsim::local::free(hMem)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return hMem;
        }
        return nullptr;
    });
}

WINSIM_CANNOT_FAIL("SetLastError");
WINSIM_API void WINAPI SetLastError(DWORD dwErrCode) { last_error = dwErrCode; }

WINSIM_CANNOT_FAIL("GetLastError");
WINSIM_API DWORD WINAPI GetLastError(void) { return last_error; }
