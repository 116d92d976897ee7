// The ANSI forms of the functions that make and open named mutexes, semaphores, sections and
// events. A name that is not well-formed text is refused as the wide forms refuse a bad name.
#include "winsim/kernel/ansi.h"
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"

#include <windows.h>

using namespace winsim;

namespace {

HANDLE bad_name() {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
}

}  // namespace

WINSIM_FAULTABLE("OpenEventA");
WINSIM_API HANDLE WINAPI OpenEventA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName) {
    return winsim::api_call("OpenEventA", HANDLE{nullptr}, [&]() -> HANDLE {
        ansi::Arg name(lpName);
        if (!name.ok()) return bad_name();
        return OpenEventW(dwDesiredAccess, bInheritHandle, name);
    });
}

WINSIM_FAULTABLE("CreateMutexA");
WINSIM_API HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName) {
    return winsim::api_call("CreateMutexA", HANDLE{nullptr}, [&]() -> HANDLE {
        ansi::Arg name(lpName);
        if (!name.ok()) return bad_name();
        return CreateMutexW(lpMutexAttributes, bInitialOwner, name);
    });
}

WINSIM_FAULTABLE("OpenMutexA");
WINSIM_API HANDLE WINAPI OpenMutexA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName) {
    return winsim::api_call("OpenMutexA", HANDLE{nullptr}, [&]() -> HANDLE {
        ansi::Arg name(lpName);
        if (!name.ok()) return bad_name();
        return OpenMutexW(dwDesiredAccess, bInheritHandle, name);
    });
}

WINSIM_FAULTABLE("CreateSemaphoreA");
WINSIM_API HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount,
                                          LONG lMaximumCount, LPCSTR lpName) {
    return winsim::api_call("CreateSemaphoreA", HANDLE{nullptr}, [&]() -> HANDLE {
        ansi::Arg name(lpName);
        if (!name.ok()) return bad_name();
        return CreateSemaphoreW(lpSemaphoreAttributes, lInitialCount, lMaximumCount, name);
    });
}

WINSIM_FAULTABLE("OpenSemaphoreA");
WINSIM_API HANDLE WINAPI OpenSemaphoreA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName) {
    return winsim::api_call("OpenSemaphoreA", HANDLE{nullptr}, [&]() -> HANDLE {
        ansi::Arg name(lpName);
        if (!name.ok()) return bad_name();
        return OpenSemaphoreW(dwDesiredAccess, bInheritHandle, name);
    });
}

WINSIM_FAULTABLE("CreateFileMappingA");
WINSIM_API HANDLE WINAPI CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES lpFileMappingAttributes,
                                            DWORD flProtect, DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow,
                                            LPCSTR lpName) {
    return winsim::api_call("CreateFileMappingA", HANDLE{nullptr}, [&]() -> HANDLE {
        ansi::Arg name(lpName);
        if (!name.ok()) return bad_name();
        return CreateFileMappingW(hFile, lpFileMappingAttributes, flProtect, dwMaximumSizeHigh, dwMaximumSizeLow,
                                  name);
    });
}

WINSIM_FAULTABLE("OpenFileMappingA");
WINSIM_API HANDLE WINAPI OpenFileMappingA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName) {
    return winsim::api_call("OpenFileMappingA", HANDLE{nullptr}, [&]() -> HANDLE {
        ansi::Arg name(lpName);
        if (!name.ok()) return bad_name();
        return OpenFileMappingW(dwDesiredAccess, bInheritHandle, name);
    });
}
