// The ANSI forms of the file, folder, listing and named-security functions.
#include "winsim/kernel/ansi.h"

#include <aclapi.h>
#include <windows.h>

#include <cstring>
#include <string>

namespace {

using winsim::fail;

// A path that is not well-formed UTF-8 names no file.
constexpr DWORD kBadPath = ERROR_INVALID_NAME;

// A wide listing entry in the ANSI layout. A name longer in bytes than the ANSI field holds is
// refused rather than cut, which would hand out the name of some other file.
bool to_ansi(const WIN32_FIND_DATAW& wide, WIN32_FIND_DATAA& out) {
    const std::string name = winsim::ansi::narrow(wide.cFileName);
    const std::string alternate = winsim::ansi::narrow(wide.cAlternateFileName);
    WIN32_FIND_DATAA entry{};
    if (!winsim::ansi::copy_out(name, entry.cFileName, sizeof entry.cFileName)) return false;
    if (!winsim::ansi::copy_out(alternate, entry.cAlternateFileName, sizeof entry.cAlternateFileName))
        entry.cAlternateFileName[0] = '\0';
    entry.dwFileAttributes = wide.dwFileAttributes;
    entry.ftCreationTime = wide.ftCreationTime;
    entry.ftLastAccessTime = wide.ftLastAccessTime;
    entry.ftLastWriteTime = wide.ftLastWriteTime;
    entry.nFileSizeHigh = wide.nFileSizeHigh;
    entry.nFileSizeLow = wide.nFileSizeLow;
    entry.dwReserved0 = wide.dwReserved0;
    entry.dwReserved1 = wide.dwReserved1;
    out = entry;
    return true;
}

}  // namespace

WINSIM_FAULTABLE("CreateFileA");
WINSIM_API HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                     LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                                     DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    return winsim::api_call("CreateFileA", INVALID_HANDLE_VALUE, [&]() -> HANDLE {
        winsim::ansi::Arg path(lpFileName);
        if (!path.ok()) {
            SetLastError(kBadPath);
            return INVALID_HANDLE_VALUE;
        }
        return CreateFileW(path, dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition,
                           dwFlagsAndAttributes, hTemplateFile);
    });
}

WINSIM_FAULTABLE("GetFileAttributesA");
WINSIM_API DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName) {
    return winsim::api_call("GetFileAttributesA", INVALID_FILE_ATTRIBUTES, [&]() -> DWORD {
        winsim::ansi::Arg path(lpFileName);
        if (!path.ok()) {
            SetLastError(kBadPath);
            return INVALID_FILE_ATTRIBUTES;
        }
        return GetFileAttributesW(path);
    });
}

WINSIM_FAULTABLE("SetFileAttributesA");
WINSIM_API BOOL WINAPI SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
    return winsim::api_call("SetFileAttributesA", FALSE, [&]() -> BOOL {
        winsim::ansi::Arg path(lpFileName);
        if (!path.ok()) return fail(kBadPath);
        return SetFileAttributesW(path, dwFileAttributes);
    });
}

WINSIM_FAULTABLE("CreateDirectoryA");
WINSIM_API BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
    return winsim::api_call("CreateDirectoryA", FALSE, [&]() -> BOOL {
        winsim::ansi::Arg path(lpPathName);
        if (!path.ok()) return fail(kBadPath);
        return CreateDirectoryW(path, lpSecurityAttributes);
    });
}

WINSIM_FAULTABLE("DeleteFileA");
WINSIM_API BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
    return winsim::api_call("DeleteFileA", FALSE, [&]() -> BOOL {
        winsim::ansi::Arg path(lpFileName);
        if (!path.ok()) return fail(kBadPath);
        return DeleteFileW(path);
    });
}

WINSIM_FAULTABLE("RemoveDirectoryA");
WINSIM_API BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName) {
    return winsim::api_call("RemoveDirectoryA", FALSE, [&]() -> BOOL {
        winsim::ansi::Arg path(lpPathName);
        if (!path.ok()) return fail(kBadPath);
        return RemoveDirectoryW(path);
    });
}

WINSIM_FAULTABLE("SetCurrentDirectoryA");
WINSIM_API BOOL WINAPI SetCurrentDirectoryA(LPCSTR lpPathName) {
    return winsim::api_call("SetCurrentDirectoryA", FALSE, [&]() -> BOOL {
        winsim::ansi::Arg path(lpPathName);
        if (!path.ok()) return fail(kBadPath);
        return SetCurrentDirectoryW(path);
    });
}

WINSIM_FAULTABLE("GetCurrentDirectoryA");
WINSIM_API DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
    return winsim::api_call("GetCurrentDirectoryA", DWORD{0}, [&]() -> DWORD {
        return winsim::ansi::sized_copy(lpBuffer, nBufferLength,
                                        [](wchar_t* buffer, DWORD room) { return GetCurrentDirectoryW(room, buffer); });
    });
}

WINSIM_FAULTABLE("GetTempPathA");
WINSIM_API DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
    return winsim::api_call("GetTempPathA", DWORD{0}, [&]() -> DWORD {
        return winsim::ansi::sized_copy(lpBuffer, nBufferLength,
                                        [](wchar_t* buffer, DWORD room) { return GetTempPathW(room, buffer); });
    });
}

WINSIM_FAULTABLE("GetFileSecurityA");
WINSIM_API BOOL WINAPI GetFileSecurityA(LPCSTR lpFileName, SECURITY_INFORMATION RequestedInformation,
                                        PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD nLength,
                                        LPDWORD lpnLengthNeeded) {
    return winsim::api_call("GetFileSecurityA", FALSE, [&]() -> BOOL {
        winsim::ansi::Arg path(lpFileName);
        if (!path.ok()) return fail(kBadPath);
        return GetFileSecurityW(path, RequestedInformation, pSecurityDescriptor, nLength, lpnLengthNeeded);
    });
}

WINSIM_FAULTABLE("SetFileSecurityA");
WINSIM_API BOOL WINAPI SetFileSecurityA(LPCSTR lpFileName, SECURITY_INFORMATION SecurityInformation,
                                        PSECURITY_DESCRIPTOR pSecurityDescriptor) {
    return winsim::api_call("SetFileSecurityA", FALSE, [&]() -> BOOL {
        winsim::ansi::Arg path(lpFileName);
        if (!path.ok()) return fail(kBadPath);
        return SetFileSecurityW(path, SecurityInformation, pSecurityDescriptor);
    });
}

WINSIM_FAULTABLE("FindFirstFileA");
WINSIM_API HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
    return winsim::api_call("FindFirstFileA", INVALID_HANDLE_VALUE, [&]() -> HANDLE {
        winsim::ansi::Arg pattern(lpFileName);
        if (!pattern.ok() || !lpFindFileData) {
            SetLastError(pattern.ok() ? ERROR_INVALID_PARAMETER : kBadPath);
            return INVALID_HANDLE_VALUE;
        }
        WIN32_FIND_DATAW wide{};
        const HANDLE find = FindFirstFileW(pattern, &wide);
        if (find == INVALID_HANDLE_VALUE) return find;
        if (!to_ansi(wide, *lpFindFileData)) {
            FindClose(find);
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return INVALID_HANDLE_VALUE;
        }
        return find;
    });
}

WINSIM_FAULTABLE("FindNextFileA");
WINSIM_API BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
    return winsim::api_call("FindNextFileA", FALSE, [&]() -> BOOL {
        if (!lpFindFileData) return fail(ERROR_INVALID_PARAMETER);
        WIN32_FIND_DATAW wide{};
        if (!FindNextFileW(hFindFile, &wide)) return FALSE;
        if (!to_ansi(wide, *lpFindFileData)) return fail(ERROR_FILENAME_EXCED_RANGE);
        return TRUE;
    });
}

WINSIM_FAULTABLE("CopyFileA");
WINSIM_API BOOL WINAPI CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
    return winsim::api_call("CopyFileA", FALSE, [&]() -> BOOL {
        winsim::ansi::Arg from(lpExistingFileName), to(lpNewFileName);
        if (!from.ok() || !to.ok()) return fail(kBadPath);
        return CopyFileW(from, to, bFailIfExists);
    });
}

WINSIM_FAULTABLE("MoveFileExA");
WINSIM_API BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
    return winsim::api_call("MoveFileExA", FALSE, [&]() -> BOOL {
        winsim::ansi::Arg from(lpExistingFileName), to(lpNewFileName);
        if (!from.ok() || !to.ok()) return fail(kBadPath);
        return MoveFileExW(from, to, dwFlags);
    });
}

WINSIM_FAULTABLE("MoveFileA");
WINSIM_API BOOL WINAPI MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
    return winsim::api_call("MoveFileA", FALSE, [&]() -> BOOL {
        winsim::ansi::Arg from(lpExistingFileName), to(lpNewFileName);
        if (!from.ok() || !to.ok()) return fail(kBadPath);
        return MoveFileW(from, to);
    });
}

WINSIM_FAULTABLE("GetNamedSecurityInfoA");
WINSIM_API DWORD WINAPI GetNamedSecurityInfoA(LPCSTR pObjectName, SE_OBJECT_TYPE ObjectType,
                                              SECURITY_INFORMATION SecurityInfo, PSID* ppsidOwner,
                                              PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl,
                                              PSECURITY_DESCRIPTOR* ppSecurityDescriptor) {
    return winsim::status_call("GetNamedSecurityInfoA", [&]() -> DWORD {
        winsim::ansi::Arg name(pObjectName);
        if (!name.ok()) return kBadPath;
        return GetNamedSecurityInfoW(name, ObjectType, SecurityInfo, ppsidOwner, ppsidGroup, ppDacl, ppSacl,
                                     ppSecurityDescriptor);
    });
}

WINSIM_FAULTABLE("SetNamedSecurityInfoA");
WINSIM_API DWORD WINAPI SetNamedSecurityInfoA(LPSTR pObjectName, SE_OBJECT_TYPE ObjectType,
                                              SECURITY_INFORMATION SecurityInfo, PSID psidOwner, PSID psidGroup,
                                              PACL pDacl, PACL pSacl) {
    return winsim::status_call("SetNamedSecurityInfoA", [&]() -> DWORD {
        winsim::ansi::Arg name(pObjectName);
        if (!name.ok()) return kBadPath;
        return SetNamedSecurityInfoW(name.get(), ObjectType, SecurityInfo, psidOwner, psidGroup, pDacl, pSacl);
    });
}

WINSIM_FAULTABLE("GetFullPathNameA");
WINSIM_API DWORD WINAPI GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart) {
    return winsim::api_call("GetFullPathNameA", DWORD{0}, [&]() -> DWORD {
        if (nBufferLength && !lpBuffer) return fail(ERROR_INVALID_PARAMETER);
        winsim::ansi::Arg path(lpFileName);
        if (!path.ok()) return fail(kBadPath);
        const DWORD length = winsim::ansi::sized_copy(lpBuffer, nBufferLength, [&](wchar_t* buffer, DWORD room) {
            return GetFullPathNameW(path, room, buffer, nullptr);
        });
        if (length == 0 || length >= nBufferLength) return length;
        if (lpFilePart) {
            char* last = std::strrchr(lpBuffer, '\\');
            *lpFilePart = last && last[1] ? last + 1 : nullptr;
        }
        return length;
    });
}

// The name is made wide first; one that does not fit MAX_PATH bytes in the ANSI code page is
// refused, and the file the wide form made for it removed again.
WINSIM_FAULTABLE("GetTempFileNameA");
WINSIM_API UINT WINAPI GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName) {
    return winsim::api_call("GetTempFileNameA", UINT{0}, [&]() -> UINT {
        if (!lpTempFileName) return fail(ERROR_INVALID_PARAMETER);
        winsim::ansi::Arg folder(lpPathName), prefix(lpPrefixString);
        if (!folder.ok() || !prefix.ok()) return fail(kBadPath);
        WCHAR wide[MAX_PATH];
        const UINT unique = GetTempFileNameW(folder, prefix, uUnique, wide);
        if (unique == 0) return 0;
        const std::string name = winsim::ansi::narrow(wide);
        if (!winsim::ansi::copy_out(name, lpTempFileName, MAX_PATH)) {
            if (uUnique == 0) DeleteFileW(wide);
            return fail(ERROR_BUFFER_OVERFLOW);
        }
        return unique;
    });
}
