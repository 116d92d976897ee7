// Exported kernel functions: handles, waiting, the state of events, mutexes and semaphores,
// views of sections, local memory, last error.
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/kernel/local_memory.h"
#include "winsim/kernel/objects.h"
#include "winsim/kernel/sections.h"
#include "winsim/kernel/waits.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

thread_local DWORD last_error = ERROR_SUCCESS;

using winsim::fail;

// The waitable objects behind the handles, each held with SYNCHRONIZE; else the error.
DWORD waitables(const HANDLE* handles, DWORD count, std::vector<std::shared_ptr<winsim::kernel::Object>>& held,
                std::vector<winsim::kernel::Waitable*>& objects) {
    for (DWORD i = 0; i < count; ++i) {
        const auto entry = winsim::kernel::lookup(handles[i]);
        auto* waitable = entry ? dynamic_cast<winsim::kernel::Waitable*>(entry->object.get()) : nullptr;
        if (!waitable) return ERROR_INVALID_HANDLE;
        if (!(entry->access & SYNCHRONIZE)) return ERROR_ACCESS_DENIED;
        held.push_back(entry->object);
        objects.push_back(waitable);
    }
    return ERROR_SUCCESS;
}

DWORD wait_for(const HANDLE* handles, DWORD count, bool all, DWORD milliseconds) {
    std::vector<std::shared_ptr<winsim::kernel::Object>> held;
    std::vector<winsim::kernel::Waitable*> objects;
    if (const DWORD error = waitables(handles, count, held, objects)) {
        SetLastError(error);
        return WAIT_FAILED;
    }
    const auto self = winsim::kernel::current_thread();
    // Nothing ends an emulated process or the waiting thread itself: a wait without end that
    // only they could satisfy would never return, and is refused rather than hung.
    const auto hopeless = [&](const winsim::kernel::Waitable* object) {
        return !object->can_be_signaled() || object == static_cast<winsim::kernel::Waitable*>(self.get());
    };
    if (milliseconds == INFINITE) {
        const bool stuck = all ? std::any_of(objects.begin(), objects.end(), hopeless)
                               : std::all_of(objects.begin(), objects.end(), hopeless);
        if (stuck) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return WAIT_FAILED;
        }
    }
    if (all) {
        // Waiting for all of an object twice could never be satisfied at once.
        auto sorted = objects;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
    }
    return winsim::kernel::wait(objects, all, milliseconds, *self);
}

// The handle's object of type T held with `needed`; null with the last error set otherwise.
template <class T>
std::shared_ptr<T> object_with(HANDLE handle, ACCESS_MASK needed) {
    ACCESS_MASK access = 0;
    auto object = winsim::kernel::lookup_as<T>(handle, &access);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if ((access & needed) != needed) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return object;
}

}  // namespace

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

WINSIM_FAULTABLE("WaitForSingleObject");
WINSIM_API DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return winsim::api_call("WaitForSingleObject", DWORD{WAIT_FAILED},
                            [&]() -> DWORD { return wait_for(&hHandle, 1, false, dwMilliseconds); });
}

WINSIM_FAULTABLE("WaitForMultipleObjects");
WINSIM_API DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                               DWORD dwMilliseconds) {
    return winsim::api_call("WaitForMultipleObjects", DWORD{WAIT_FAILED}, [&]() -> DWORD {
        if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
        return wait_for(lpHandles, nCount, bWaitAll != FALSE, dwMilliseconds);
    });
}

WINSIM_CANNOT_FAIL("Sleep");
WINSIM_API void WINAPI Sleep(DWORD dwMilliseconds) {
    winsim::api_call("Sleep", [&] {
        // INFINITE sleeps for ever, as on Windows.
        do std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
        while (dwMilliseconds == INFINITE);
    });
}

WINSIM_FAULTABLE("SetEvent");
WINSIM_API BOOL WINAPI SetEvent(HANDLE hEvent) {
    return winsim::api_call("SetEvent", FALSE, [&]() -> BOOL {
        const auto event = object_with<winsim::kernel::Event>(hEvent, EVENT_MODIFY_STATE);
        if (!event) return FALSE;
        winsim::kernel::set_event(*event, true);
        return TRUE;
    });
}

WINSIM_FAULTABLE("ResetEvent");
WINSIM_API BOOL WINAPI ResetEvent(HANDLE hEvent) {
    return winsim::api_call("ResetEvent", FALSE, [&]() -> BOOL {
        const auto event = object_with<winsim::kernel::Event>(hEvent, EVENT_MODIFY_STATE);
        if (!event) return FALSE;
        winsim::kernel::set_event(*event, false);
        return TRUE;
    });
}

WINSIM_FAULTABLE("ReleaseMutex");
WINSIM_API BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
    return winsim::api_call("ReleaseMutex", FALSE, [&]() -> BOOL {
        // Only its owner may release it, whatever the handle holds.
        const auto mutex = object_with<winsim::kernel::Mutex>(hMutex, 0);
        if (!mutex) return FALSE;
        if (DWORD error = winsim::kernel::release_mutex(*mutex, *winsim::kernel::current_thread()))
            return fail(error);
        return TRUE;
    });
}

WINSIM_FAULTABLE("ReleaseSemaphore");
WINSIM_API BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
    return winsim::api_call("ReleaseSemaphore", FALSE, [&]() -> BOOL {
        const auto semaphore = object_with<winsim::kernel::Semaphore>(hSemaphore, SEMAPHORE_MODIFY_STATE);
        if (!semaphore) return FALSE;
        if (lReleaseCount <= 0) return fail(ERROR_INVALID_PARAMETER);
        if (DWORD error = winsim::kernel::release_semaphore(*semaphore, lReleaseCount, lpPreviousCount))
            return fail(error);
        return TRUE;
    });
}

WINSIM_FAULTABLE("MapViewOfFile");
WINSIM_API LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                                       DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap) {
    return winsim::api_call("MapViewOfFile", LPVOID{nullptr}, [&]() -> LPVOID {
        winsim::kernel::ViewRequest request{
            .offset = (ULONGLONG{dwFileOffsetHigh} << 32) | dwFileOffsetLow,
            .bytes = dwNumberOfBytesToMap,
            .write = (dwDesiredAccess & FILE_MAP_WRITE) != 0,
            .copy = (dwDesiredAccess & FILE_MAP_COPY) != 0 && !(dwDesiredAccess & FILE_MAP_WRITE),
            .execute = (dwDesiredAccess & FILE_MAP_EXECUTE) != 0};
        constexpr DWORD known = FILE_MAP_ALL_ACCESS | FILE_MAP_COPY | FILE_MAP_EXECUTE;
        if (!(dwDesiredAccess & (FILE_MAP_READ | FILE_MAP_WRITE | FILE_MAP_COPY)) || (dwDesiredAccess & ~known)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        ACCESS_MASK needed = SECTION_MAP_READ;
        if (request.write) needed |= SECTION_MAP_WRITE;
        if (request.execute) needed |= SECTION_MAP_EXECUTE;
        const auto section = object_with<winsim::kernel::Section>(hFileMappingObject, needed);
        if (!section) return nullptr;
        // A view may not write or run what the section's protection does not allow.
        const DWORD protection = section->protection;
        const bool writable = protection == PAGE_READWRITE || protection == PAGE_EXECUTE_READWRITE;
        const bool runnable = protection == PAGE_EXECUTE_READ || protection == PAGE_EXECUTE_READWRITE ||
                              protection == PAGE_EXECUTE_WRITECOPY;
        if ((request.write && !writable) || (request.execute && !runnable)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        void* address = nullptr;
        if (DWORD error = winsim::kernel::map_view(section, request, address)) {
            SetLastError(error);
            return nullptr;
        }
        return address;
    });
}

WINSIM_FAULTABLE("UnmapViewOfFile");
WINSIM_API BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress) {
    return winsim::api_call("UnmapViewOfFile", FALSE, [&]() -> BOOL {
        if (!winsim::kernel::unmap_view(lpBaseAddress)) return fail(ERROR_INVALID_ADDRESS);
        return TRUE;
    });
}

WINSIM_FAULTABLE("FlushViewOfFile");
WINSIM_API BOOL WINAPI FlushViewOfFile(LPCVOID lpBaseAddress, SIZE_T dwNumberOfBytesToFlush) {
    return winsim::api_call("FlushViewOfFile", FALSE, [&]() -> BOOL {
        if (DWORD error = winsim::kernel::flush_view(lpBaseAddress, dwNumberOfBytesToFlush))
            return fail(error);
        return TRUE;
    });
}
