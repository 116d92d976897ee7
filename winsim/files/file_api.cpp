// Exported file functions: creating, opening, reading, writing and removing files and
// folders, and their descriptors by name.
#include "winsim/files/file_api_support.h"
#include "winsim/files/volume.h"
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/token/token.h"

#include <windows.h>

#include <cstring>
#include <new>

using namespace winsim;

namespace {

using files::guarded;

std::shared_ptr<files::OpenFile> open_file(HANDLE handle) {
    return kernel::lookup_as<files::OpenFile>(handle);
}

}  // namespace

WINSIM_FAULTABLE("CreateFileW");
WINSIM_API HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                     LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                                     DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    (void)hTemplateFile;  // attributes of a template are not modelled
    HANDLE handle = INVALID_HANDLE_VALUE;
    guarded("CreateFileW", [&]() -> DWORD {
        if (!lpFileName) return ERROR_INVALID_PARAMETER;
        const auto creator = files::creator_descriptor(lpSecurityAttributes);
        if (!creator) return creator.error();
        auto token = files::caller_token();
        if (!token) return token.error;
        auto opened =
            files::create_file(lpFileName, dwDesiredAccess, dwShareMode, *creator ? &**creator : nullptr,
                               dwCreationDisposition, dwFlagsAndAttributes, *token);
        if (!opened) return opened.error();
        const ACCESS_MASK access = opened->file->access;
        handle = kernel::insert(std::move(opened->file), access);
        // Success says whether an existing file was opened or overwritten.
        SetLastError(opened->existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return ERROR_SUCCESS;
    });
    return handle;
}

WINSIM_FAULTABLE("GetFileAttributesW");
WINSIM_API DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName) {
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    if (!guarded("GetFileAttributesW", [&]() -> DWORD {
            if (!lpFileName) return ERROR_INVALID_PARAMETER;
            const auto found = files::file_attributes(lpFileName);
            if (found) attributes = *found;
            return found.error();
        })) {
        return INVALID_FILE_ATTRIBUTES;
    }
    return attributes;
}

WINSIM_FAULTABLE("SetFileAttributesW");
WINSIM_API BOOL WINAPI SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
    return guarded("SetFileAttributesW", [&]() -> DWORD {
        if (!lpFileName) return ERROR_INVALID_PARAMETER;
        auto token = files::caller_token();
        if (!token) return token.error;
        return files::set_file_attributes(lpFileName, dwFileAttributes, *token);
    });
}

WINSIM_FAULTABLE("CreateDirectoryW");
WINSIM_API BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
    return guarded("CreateDirectoryW", [&]() -> DWORD {
        if (!lpPathName) return ERROR_INVALID_PARAMETER;
        const auto creator = files::creator_descriptor(lpSecurityAttributes);
        if (!creator) return creator.error();
        auto token = files::caller_token();
        if (!token) return token.error;
        return files::create_directory(lpPathName, *creator ? &**creator : nullptr, *token);
    });
}

WINSIM_FAULTABLE("DeleteFileW");
WINSIM_API BOOL WINAPI DeleteFileW(LPCWSTR lpFileName) {
    return guarded("DeleteFileW", [&]() -> DWORD {
        if (!lpFileName) return ERROR_INVALID_PARAMETER;
        auto token = files::caller_token();
        if (!token) return token.error;
        return files::delete_file(lpFileName, *token);
    });
}

WINSIM_FAULTABLE("RemoveDirectoryW");
WINSIM_API BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName) {
    return guarded("RemoveDirectoryW", [&]() -> DWORD {
        if (!lpPathName) return ERROR_INVALID_PARAMETER;
        auto token = files::caller_token();
        if (!token) return token.error;
        return files::remove_directory(lpPathName, *token);
    });
}

WINSIM_FAULTABLE("ReadFile");
WINSIM_API BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                                LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
    return guarded("ReadFile", [&]() -> DWORD {
        // Overlapped reads are not modelled; a synchronous one must say how much it read.
        if (lpOverlapped || !lpNumberOfBytesRead) return ERROR_INVALID_PARAMETER;
        *lpNumberOfBytesRead = 0;
        if (!lpBuffer && nNumberOfBytesToRead) return ERROR_NOACCESS;
        auto file = open_file(hFile);
        if (!file) return ERROR_INVALID_HANDLE;
        const auto read = files::read_file(*file, lpBuffer, nNumberOfBytesToRead);
        if (read) *lpNumberOfBytesRead = *read;
        return read.error();
    });
}

WINSIM_FAULTABLE("WriteFile");
WINSIM_API BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                 LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    return guarded("WriteFile", [&]() -> DWORD {
        if (lpOverlapped || !lpNumberOfBytesWritten) return ERROR_INVALID_PARAMETER;
        *lpNumberOfBytesWritten = 0;
        if (!lpBuffer && nNumberOfBytesToWrite) return ERROR_NOACCESS;
        auto file = open_file(hFile);
        if (!file) return ERROR_INVALID_HANDLE;
        const auto written = files::write_file(*file, lpBuffer, nNumberOfBytesToWrite);
        if (written) *lpNumberOfBytesWritten = *written;
        return written.error();
    });
}

WINSIM_FAULTABLE("SetCurrentDirectoryW");
WINSIM_API BOOL WINAPI SetCurrentDirectoryW(LPCWSTR lpPathName) {
    return guarded("SetCurrentDirectoryW", [&]() -> DWORD {
        if (!lpPathName) return ERROR_INVALID_PARAMETER;
        return files::set_current_directory(lpPathName);
    });
}

WINSIM_FAULTABLE("GetCurrentDirectoryW");
WINSIM_API DWORD WINAPI GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
    DWORD result = 0;
    guarded("GetCurrentDirectoryW", [&]() -> DWORD {
        const std::wstring text = files::current_directory();
        // Too small a buffer learns the size it needs, its terminator included.
        if (!lpBuffer || nBufferLength <= text.size()) {
            result = static_cast<DWORD>(text.size() + 1);
            return ERROR_SUCCESS;
        }
        std::memcpy(lpBuffer, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        result = static_cast<DWORD>(text.size());
        return ERROR_SUCCESS;
    });
    return result;
}

WINSIM_FAULTABLE("GetFileSecurityW");
WINSIM_API BOOL WINAPI GetFileSecurityW(LPCWSTR lpFileName, SECURITY_INFORMATION RequestedInformation,
                                        PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD nLength,
                                        LPDWORD lpnLengthNeeded) {
    return guarded("GetFileSecurityW", [&]() -> DWORD {
        if (!lpFileName || !lpnLengthNeeded) return ERROR_INVALID_PARAMETER;
        auto token = files::caller_token();
        if (!token) return token.error;
        auto sd = files::get_security(lpFileName, RequestedInformation, *token);
        if (!sd) return sd.error();
        const std::vector<BYTE> bytes = sd->self_relative();
        *lpnLengthNeeded = static_cast<DWORD>(bytes.size());
        if (!pSecurityDescriptor || nLength < bytes.size()) return ERROR_INSUFFICIENT_BUFFER;
        std::memcpy(pSecurityDescriptor, bytes.data(), bytes.size());
        return ERROR_SUCCESS;
    });
}

WINSIM_FAULTABLE("SetFileSecurityW");
WINSIM_API BOOL WINAPI SetFileSecurityW(LPCWSTR lpFileName, SECURITY_INFORMATION SecurityInformation,
                                        PSECURITY_DESCRIPTOR pSecurityDescriptor) {
    return guarded("SetFileSecurityW", [&]() -> DWORD {
        if (!lpFileName || !pSecurityDescriptor) return ERROR_INVALID_PARAMETER;
        auto modification = security::read_descriptor(pSecurityDescriptor);
        if (!modification) return ERROR_INVALID_SECURITY_DESCR;
        auto token = files::caller_token();
        if (!token) return token.error;
        return files::set_security(lpFileName, SecurityInformation, *modification, *token, false);
    });
}
