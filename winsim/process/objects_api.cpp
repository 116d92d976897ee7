// Exported functions that make and open events, mutexes, semaphores, sections and threads,
// open processes and threads by identifier, and read and change kernel objects' descriptors.
#include "winsim/kernel/ansi.h"
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/kernel/names.h"
#include "winsim/kernel/objects.h"
#include "winsim/kernel/sections.h"
#include "winsim/kernel/waits.h"
#include "winsim/token/kernel_security.h"
#include "winsim/token/token.h"

#include <windows.h>
#include <aclapi.h>

#include <cstring>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <typeinfo>

using namespace winsim;

namespace {

// The failure of a function that answers a handle: the last error set, null answered.
HANDLE no_handle(DWORD error) {
    SetLastError(error);
    return nullptr;
}

// SuspendThread's and ResumeThread's failure.
constexpr DWORD kSuspendFailed = static_cast<DWORD>(-1);
DWORD fail_with(DWORD error) {
    SetLastError(error);
    return kSuspendFailed;
}

// The descriptor the caller's attributes give, if any; ERROR_INVALID_SECURITY_DESCR for one
// that is not valid.
DWORD creator_descriptor(const SECURITY_ATTRIBUTES* attributes,
                         std::optional<security::SecurityDescriptor>& out) {
    if (!attributes || !attributes->lpSecurityDescriptor) return ERROR_SUCCESS;
    out = security::read_descriptor(attributes->lpSecurityDescriptor);
    return out ? ERROR_SUCCESS : ERROR_INVALID_SECURITY_DESCR;
}

// A new handle to `object` for `desired`, as its descriptor's check allows.
HANDLE open_checked(const std::shared_ptr<kernel::SecuredObject>& object, ACCESS_MASK desired) {
    const auto sd = token::security_of(*object);
    if (!sd) return no_handle(ERROR_NO_TOKEN);
    ACCESS_MASK granted = 0;
    if (DWORD error = token::open_access(*sd, object->mapping(), desired, false, granted))
        return no_handle(error);
    return kernel::insert(object, granted);
}

// Whether a named object is of type T: a name of another type is refused.
template <class T>
bool is_a(const kernel::NamedObject& object) {
    return typeid(object) == typeid(T);
}

// Makes an object of type T (named or not) or opens the one of its name, as each Create…
// function does: the new object's descriptor from the caller's attributes and token, the
// creator's handle holding `all_access`; an existing one opened with `all_access` as its
// descriptor allows, with ERROR_ALREADY_EXISTS; a name of another type refused.
template <class T, class Setup>
HANDLE create_object(const SECURITY_ATTRIBUTES* attributes, const wchar_t* name, ACCESS_MASK all_access,
                     Setup&& setup) {
    std::optional<security::SecurityDescriptor> creator;
    if (DWORD error = creator_descriptor(attributes, creator)) return no_handle(error);
    const auto identity = token::acting_identity();
    if (!identity) return no_handle(identity.error);
    DWORD error = ERROR_SUCCESS;
    const auto make = [&]() -> std::shared_ptr<kernel::NamedObject> {
        auto object = std::make_shared<T>();
        auto sd = token::new_object_security(creator ? &*creator : nullptr, *identity, object->mapping());
        if (const DWORD* refused = std::get_if<DWORD>(&sd)) {
            error = *refused;
            return nullptr;
        }
        if ((error = setup(*object))) return nullptr;
        token::set_security(object->security, std::get<security::SecurityDescriptor>(std::move(sd)));
        if (name) object->name = name;
        return object;
    };
    if (!name || !*name) {
        auto made = make();
        if (!made) return no_handle(error);
        SetLastError(ERROR_SUCCESS);
        return kernel::insert(std::move(made), all_access);
    }
    const std::wstring key = kernel::object_key(name, error);
    if (error) return no_handle(error);
    auto found = kernel::find_or_add(key, make);
    if (!found.object) return no_handle(error);
    if (!found.existed) {
        SetLastError(ERROR_SUCCESS);
        return kernel::insert(std::move(found.object), all_access);
    }
    if (!is_a<T>(*found.object)) return no_handle(ERROR_INVALID_HANDLE);
    HANDLE handle = open_checked(found.object, all_access);
    if (handle) SetLastError(ERROR_ALREADY_EXISTS);
    return handle;
}

// Opens the object of type T with the name, as each Open… function does.
template <class T>
HANDLE open_object(const wchar_t* name, ACCESS_MASK desired) {
    if (!name) return no_handle(ERROR_INVALID_PARAMETER);
    DWORD error = ERROR_SUCCESS;
    const std::wstring key = kernel::object_key(name, error);
    if (error) return no_handle(error);
    const auto object = kernel::find_named(key);
    if (!object) return no_handle(ERROR_FILE_NOT_FOUND);
    if (!is_a<T>(*object)) return no_handle(ERROR_INVALID_HANDLE);
    return open_checked(object, desired);
}

constexpr DWORD kNoSetup = ERROR_SUCCESS;

// The protections a section may have.
bool known_protection(DWORD protection) {
    switch (protection) {
    case PAGE_READONLY:
    case PAGE_READWRITE:
    case PAGE_WRITECOPY:
    case PAGE_EXECUTE_READ:
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY: return true;
    default: return false;
    }
}

// The access that a handle holding PROCESS_QUERY_INFORMATION (THREAD_QUERY_INFORMATION) also
// holds the limited form of, as Windows grants it.
ACCESS_MASK with_limited(ACCESS_MASK granted, ACCESS_MASK full, ACCESS_MASK limited) {
    return (granted & full) ? granted | limited : granted;
}

}  // namespace

WINSIM_FAULTABLE("CreateEventW");
WINSIM_API HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                                      BOOL bInitialState, LPCWSTR lpName) {
    return winsim::api_call("CreateEventW", HANDLE{nullptr}, [&]() -> HANDLE {
        return create_object<kernel::Event>(lpEventAttributes, lpName, EVENT_ALL_ACCESS,
                                            [&](kernel::Event& e) {
                                                e.manual_reset = bManualReset != FALSE;
                                                e.set = bInitialState != FALSE;
                                                return kNoSetup;
                                            });
    });
}

WINSIM_FAULTABLE("CreateEventA");
WINSIM_API HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                                      BOOL bInitialState, LPCSTR lpName) {
    return winsim::api_call("CreateEventA", HANDLE{nullptr}, [&]() -> HANDLE {
        ansi::Arg name(lpName);
        if (!name.ok()) {
            SetLastError(ERROR_INVALID_NAME);
            return nullptr;
        }
        return CreateEventW(lpEventAttributes, bManualReset, bInitialState, name);
    });
}

WINSIM_FAULTABLE("OpenEventW");
WINSIM_API HANDLE WINAPI OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName) {
    return winsim::api_call("OpenEventW", HANDLE{nullptr}, [&]() -> HANDLE {
        (void)bInheritHandle;  // one process: nothing inherits handles
        return open_object<kernel::Event>(lpName, dwDesiredAccess);
    });
}

WINSIM_FAULTABLE("CreateMutexW");
WINSIM_API HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner,
                                      LPCWSTR lpName) {
    return winsim::api_call("CreateMutexW", HANDLE{nullptr}, [&]() -> HANDLE {
        const auto self = kernel::current_thread();
        return create_object<kernel::Mutex>(lpMutexAttributes, lpName, MUTEX_ALL_ACCESS,
                                            [&](kernel::Mutex& m) {
                                                // Owned from the start, before any other thread can find it
                                                // by its name; an existing mutex's owner does not change.
                                                if (bInitialOwner) {
                                                    std::lock_guard guard(kernel::dispatcher_lock());
                                                    m.consume(*self);
                                                }
                                                return kNoSetup;
                                            });
    });
}

WINSIM_FAULTABLE("OpenMutexW");
WINSIM_API HANDLE WINAPI OpenMutexW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName) {
    return winsim::api_call("OpenMutexW", HANDLE{nullptr}, [&]() -> HANDLE {
        (void)bInheritHandle;
        return open_object<kernel::Mutex>(lpName, dwDesiredAccess);
    });
}

WINSIM_FAULTABLE("CreateSemaphoreW");
WINSIM_API HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount,
                                          LONG lMaximumCount, LPCWSTR lpName) {
    return winsim::api_call("CreateSemaphoreW", HANDLE{nullptr}, [&]() -> HANDLE {
        if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount)
            return no_handle(ERROR_INVALID_PARAMETER);
        return create_object<kernel::Semaphore>(lpSemaphoreAttributes, lpName, SEMAPHORE_ALL_ACCESS,
                                                [&](kernel::Semaphore& s) {
                                                    s.maximum = lMaximumCount;
                                                    s.count = lInitialCount;
                                                    return kNoSetup;
                                                });
    });
}

WINSIM_FAULTABLE("OpenSemaphoreW");
WINSIM_API HANDLE WINAPI OpenSemaphoreW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName) {
    return winsim::api_call("OpenSemaphoreW", HANDLE{nullptr}, [&]() -> HANDLE {
        (void)bInheritHandle;
        return open_object<kernel::Semaphore>(lpName, dwDesiredAccess);
    });
}

WINSIM_FAULTABLE("CreateFileMappingW");
WINSIM_API HANDLE WINAPI CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES lpFileMappingAttributes,
                                            DWORD flProtect, DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow,
                                            LPCWSTR lpName) {
    return winsim::api_call("CreateFileMappingW", HANDLE{nullptr}, [&]() -> HANDLE {
        const DWORD protection = flProtect & 0xFF;
        const DWORD attributes = flProtect & ~DWORD{0xFF};
        if (!known_protection(protection)) return no_handle(ERROR_INVALID_PARAMETER);
        if (attributes &
            ~DWORD{SEC_COMMIT | SEC_RESERVE | SEC_IMAGE | SEC_NOCACHE | SEC_WRITECOMBINE | SEC_LARGE_PAGES})
            return no_handle(ERROR_INVALID_PARAMETER);
        const ULONGLONG size = (ULONGLONG{dwMaximumSizeHigh} << 32) | dwMaximumSizeLow;
        const bool writable = protection == PAGE_READWRITE || protection == PAGE_EXECUTE_READWRITE;
        if (hFile != INVALID_HANDLE_VALUE) {
            // Images are not modelled; reserving has no meaning for a file's section.
            if (attributes & (SEC_IMAGE | SEC_LARGE_PAGES)) return no_handle(ERROR_NOT_SUPPORTED);
            const auto entry = kernel::lookup(hFile);  // holds the file for the call
            const auto* file =
                entry ? dynamic_cast<const kernel::MappableFile*>(entry->object.get()) : nullptr;
            if (!file) return no_handle(ERROR_INVALID_HANDLE);
            const ACCESS_MASK held = entry->access;
            const int fd = file->mapped_descriptor();
            if (fd < 0) return no_handle(ERROR_ACCESS_DENIED);  // a folder has no bytes to map
            // The file's handle must read, and write or run too where the protection does.
            const bool runs =
                protection & (PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY);
            const ACCESS_MASK needed =
                FILE_READ_DATA | (writable ? FILE_WRITE_DATA : 0) | (runs ? FILE_EXECUTE : 0);
            if ((held & needed) != needed) return no_handle(ERROR_ACCESS_DENIED);
            return create_object<kernel::Section>(
                lpFileMappingAttributes, lpName, SECTION_ALL_ACCESS, [&](kernel::Section& s) {
                    s.protection = protection;
                    return kernel::make_file_section_memory(s, fd, size, writable);
                });
        }
        // An image needs a file; memory reserved but not committed and large pages are not modelled.
        if (attributes & SEC_IMAGE) return no_handle(ERROR_INVALID_PARAMETER);
        if (attributes & (SEC_RESERVE | SEC_LARGE_PAGES)) return no_handle(ERROR_NOT_SUPPORTED);
        if (size == 0) return no_handle(ERROR_INVALID_PARAMETER);
        return create_object<kernel::Section>(lpFileMappingAttributes, lpName, SECTION_ALL_ACCESS,
                                              [&](kernel::Section& s) {
                                                  s.protection = protection;
                                                  return kernel::make_section_memory(s, size);
                                              });
    });
}

WINSIM_FAULTABLE("OpenFileMappingW");
WINSIM_API HANDLE WINAPI OpenFileMappingW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName) {
    return winsim::api_call("OpenFileMappingW", HANDLE{nullptr}, [&]() -> HANDLE {
        (void)bInheritHandle;
        return open_object<kernel::Section>(lpName, dwDesiredAccess);
    });
}

WINSIM_FAULTABLE("CreateThread");
WINSIM_API HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                                      LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                                      DWORD dwCreationFlags, LPDWORD lpThreadId) {
    return winsim::api_call("CreateThread", HANDLE{nullptr}, [&]() -> HANDLE {
        (void)dwStackSize;  // the host's threads size their own stacks
        if (!lpStartAddress) return no_handle(ERROR_INVALID_PARAMETER);
        if (dwCreationFlags & ~DWORD{CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION})
            return no_handle(ERROR_INVALID_PARAMETER);
        std::optional<security::SecurityDescriptor> creator;
        if (DWORD error = creator_descriptor(lpThreadAttributes, creator)) return no_handle(error);
        // A thread's descriptor comes from its process's token, as a created process's threads' do.
        const auto token = token::primary_token(*kernel::current_process());
        if (!token) return no_handle(ERROR_NO_TOKEN);
        auto sd = creator
                      ? token::new_object_security(&*creator, *token, token::thread_mapping())
                      : security::Composed{token::default_object_security(*token, token::thread_mapping())};
        if (const DWORD* refused = std::get_if<DWORD>(&sd)) return no_handle(*refused);

        auto thread = std::make_shared<kernel::Thread>();
        thread->id = kernel::new_client_id();
        thread->hosted = true;
        thread->suspend_count = (dwCreationFlags & CREATE_SUSPENDED) ? 1 : 0;
        token::set_security(thread->security, std::get<security::SecurityDescriptor>(std::move(sd)));
        kernel::register_thread(thread);
        const std::uint64_t run = kernel::machine_run();
        try {
            std::thread([thread, lpStartAddress, lpParameter, run] {
                // A machine that stops first ends the thread unstarted, as a process's exit does.
                const bool started = kernel::wait_to_start(*thread, run);
                kernel::adopt_current_thread(thread);
                const DWORD code = started ? lpStartAddress(lpParameter) : 0;
                kernel::end_thread(*thread, code);
                kernel::adopt_current_thread(nullptr);
            }).detach();
        } catch (const std::system_error&) {
            return no_handle(ERROR_NOT_ENOUGH_MEMORY);
        }
        if (lpThreadId) *lpThreadId = thread->id;
        return kernel::insert(std::move(thread), THREAD_ALL_ACCESS);
    });
}

namespace {

// SuspendThread's and ResumeThread's shared shape: the handle's THREAD_SUSPEND_RESUME, then the
// count before, or (DWORD)-1 and the error.
template <class Change>
DWORD change_suspension(HANDLE handle, Change&& change) {
    ACCESS_MASK access = 0;
    const auto thread = kernel::lookup_as<kernel::Thread>(handle, &access);
    if (!thread) return fail_with(ERROR_INVALID_HANDLE);
    if (!(access & THREAD_SUSPEND_RESUME)) return fail_with(ERROR_ACCESS_DENIED);
    DWORD previous = 0;
    if (DWORD error = change(*thread, previous)) return fail_with(error);
    return previous;
}

}  // namespace

WINSIM_FAULTABLE("SuspendThread");
WINSIM_API DWORD WINAPI SuspendThread(HANDLE hThread) {
    return winsim::api_call("SuspendThread", kSuspendFailed, [&]() -> DWORD {
        return change_suspension(hThread, [](kernel::Thread& thread, DWORD& previous) {
            return kernel::suspend_thread(thread, *kernel::current_thread(), previous);
        });
    });
}

WINSIM_FAULTABLE("ResumeThread");
WINSIM_API DWORD WINAPI ResumeThread(HANDLE hThread) {
    return winsim::api_call("ResumeThread", kSuspendFailed, [&]() -> DWORD {
        return change_suspension(hThread, kernel::resume_thread);
    });
}

WINSIM_FAULTABLE("GetExitCodeThread");
WINSIM_API BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    return winsim::api_call("GetExitCodeThread", FALSE, [&]() -> BOOL {
        ACCESS_MASK access = 0;
        const auto thread = kernel::lookup_as<kernel::Thread>(hThread, &access);
        if (!thread) return fail(ERROR_INVALID_HANDLE);
        if (!(access & (THREAD_QUERY_INFORMATION | THREAD_QUERY_LIMITED_INFORMATION)))
            return fail(ERROR_ACCESS_DENIED);
        if (!lpExitCode) return fail(ERROR_NOACCESS);
        *lpExitCode = kernel::thread_exit_code(*thread);
        return TRUE;
    });
}

WINSIM_FAULTABLE("GetExitCodeProcess");
WINSIM_API BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    return winsim::api_call("GetExitCodeProcess", FALSE, [&]() -> BOOL {
        ACCESS_MASK access = 0;
        const auto process = kernel::lookup_as<kernel::Process>(hProcess, &access);
        if (!process) return fail(ERROR_INVALID_HANDLE);
        if (!(access & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION)))
            return fail(ERROR_ACCESS_DENIED);
        if (!lpExitCode) return fail(ERROR_NOACCESS);
        // Emulated processes run until the machine stops.
        *lpExitCode = STILL_ACTIVE;
        return TRUE;
    });
}

WINSIM_FAULTABLE("IsWow64Process");
WINSIM_API BOOL WINAPI IsWow64Process(HANDLE hProcess, PBOOL Wow64Process) {
    return winsim::api_call("IsWow64Process", FALSE, [&]() -> BOOL {
        ACCESS_MASK access = 0;
        const auto process = kernel::lookup_as<kernel::Process>(hProcess, &access);
        if (!process) return fail(ERROR_INVALID_HANDLE);
        if (!(access & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION)))
            return fail(ERROR_ACCESS_DENIED);
        if (!Wow64Process) return fail(ERROR_NOACCESS);
        // Every emulated process is native to the 64-bit machine.
        *Wow64Process = FALSE;
        return TRUE;
    });
}

WINSIM_FAULTABLE("OpenProcess");
WINSIM_API HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId) {
    return winsim::api_call("OpenProcess", HANDLE{nullptr}, [&]() -> HANDLE {
        (void)bInheritHandle;
        const auto process = dwProcessId ? kernel::find_process(dwProcessId) : nullptr;
        if (!process) return no_handle(ERROR_INVALID_PARAMETER);
        const auto sd = token::security_of(*process);
        if (!sd) return no_handle(ERROR_NO_TOKEN);
        ACCESS_MASK granted = 0;
        if (DWORD error = token::open_access(*sd, token::process_mapping(), dwDesiredAccess, true, granted))
            return no_handle(error);
        return kernel::insert(
            process, with_limited(granted, PROCESS_QUERY_INFORMATION, PROCESS_QUERY_LIMITED_INFORMATION));
    });
}

WINSIM_FAULTABLE("OpenThread");
WINSIM_API HANDLE WINAPI OpenThread(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwThreadId) {
    return winsim::api_call("OpenThread", HANDLE{nullptr}, [&]() -> HANDLE {
        (void)bInheritHandle;
        const auto thread = dwThreadId ? kernel::find_thread(dwThreadId) : nullptr;
        if (!thread) return no_handle(ERROR_INVALID_PARAMETER);
        const auto sd = token::security_of(*thread);
        if (!sd) return no_handle(ERROR_NO_TOKEN);
        ACCESS_MASK granted = 0;
        if (DWORD error = token::open_access(*sd, token::thread_mapping(), dwDesiredAccess, true, granted))
            return no_handle(error);
        return kernel::insert(
            thread, with_limited(granted, THREAD_QUERY_INFORMATION, THREAD_QUERY_LIMITED_INFORMATION));
    });
}

WINSIM_FAULTABLE("GetKernelObjectSecurity");
WINSIM_API BOOL WINAPI GetKernelObjectSecurity(HANDLE Handle, SECURITY_INFORMATION RequestedInformation,
                                               PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD nLength,
                                               LPDWORD lpnLengthNeeded) {
    return winsim::api_call("GetKernelObjectSecurity", FALSE, [&]() -> BOOL {
        if (!lpnLengthNeeded || (!pSecurityDescriptor && nLength)) return fail(ERROR_NOACCESS);
        // The same reading of the object's own descriptor as GetSecurityInfo's, self-relative.
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (DWORD error = GetSecurityInfo(Handle, SE_KERNEL_OBJECT, RequestedInformation, nullptr, nullptr,
                                          nullptr, nullptr, &sd))
            return fail(error);
        const DWORD length = GetSecurityDescriptorLength(sd);
        *lpnLengthNeeded = length;
        const bool fits = length <= nLength;
        if (fits) std::memcpy(pSecurityDescriptor, sd, length);
        LocalFree(sd);
        return fits ? TRUE : fail(ERROR_INSUFFICIENT_BUFFER);
    });
}

WINSIM_FAULTABLE("SetKernelObjectSecurity");
WINSIM_API BOOL WINAPI SetKernelObjectSecurity(HANDLE Handle, SECURITY_INFORMATION SecurityInformation,
                                               PSECURITY_DESCRIPTOR SecurityDescriptor) {
    return winsim::api_call("SetKernelObjectSecurity", FALSE, [&]() -> BOOL {
        if (!SecurityDescriptor || !IsValidSecurityDescriptor(SecurityDescriptor))
            return fail(ERROR_INVALID_SECURITY_DESCR);
        PSID owner = nullptr, group = nullptr;
        PACL dacl = nullptr, sacl = nullptr;
        BOOL present = FALSE, defaulted = FALSE;
        GetSecurityDescriptorOwner(SecurityDescriptor, &owner, &defaulted);
        GetSecurityDescriptorGroup(SecurityDescriptor, &group, &defaulted);
        GetSecurityDescriptorDacl(SecurityDescriptor, &present, &dacl, &defaulted);
        GetSecurityDescriptorSacl(SecurityDescriptor, &present, &sacl, &defaulted);
        if (DWORD error =
                SetSecurityInfo(Handle, SE_KERNEL_OBJECT, SecurityInformation, owner, group, dacl, sacl))
            return fail(error);
        return TRUE;
    });
}
