// Exported listing, size and path functions: FindFirstFileW and its kind, GetFileSize(Ex),
// GetFullPathNameW and GetTempPathW.
#include "winsim/files/file_api_support.h"
#include "winsim/files/path.h"
#include "winsim/files/volume.h"
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/objects.h"

#include <windows.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <string>
#include <vector>

using namespace winsim;

namespace {

// A find handle's object: the entries that matched when it was opened, and the next to hand out.
struct FindListing : kernel::Object {
    const char* type_name() const override { return "find"; }
    std::mutex lock;
    std::vector<files::ListedEntry> entries;
    std::size_t next = 0;
};

// Windows' wildcards, compared without regard to case: * any run, ? any one character; "*.*"
// matches every name, with a dot or without.
bool matches(std::wstring_view pattern, std::wstring_view name) {
    if (pattern == L"*.*") pattern = L"*";
    std::size_t p = 0, n = 0, star = std::wstring_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == L'?' || std::towupper(pattern[p]) == std::towupper(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == L'*') {
            star = p++;
            resume = n;
        } else if (star != std::wstring_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    return p == pattern.size();
}

// Nanoseconds since 1970 as a FILETIME: 100 ns units since 1601.
FILETIME filetime_of(int64_t ns) {
    constexpr uint64_t kFrom1601 = 116444736000000000ull;
    const uint64_t ticks = kFrom1601 + static_cast<uint64_t>(ns < 0 ? 0 : ns) / 100;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

void fill(const files::ListedEntry& entry, WIN32_FIND_DATAW& data) {
    std::memset(&data, 0, sizeof data);
    data.dwFileAttributes = entry.attributes;
    data.ftCreationTime = data.ftLastAccessTime = data.ftLastWriteTime = filetime_of(entry.modified_ns);
    data.nFileSizeHigh = static_cast<DWORD>(entry.size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(entry.size);
    const std::size_t length = std::min<std::size_t>(entry.name.size(), MAX_PATH - 1);
    std::memcpy(data.cFileName, entry.name.data(), length * sizeof(WCHAR));
}

std::shared_ptr<files::OpenFile> open_file(HANDLE handle) { return kernel::lookup_as<files::OpenFile>(handle); }

// A file's size through its handle, which must hold FILE_READ_ATTRIBUTES.
Result<uint64_t> size_through(HANDLE handle) {
    const auto file = open_file(handle);
    if (!file) return Refusal{ERROR_INVALID_HANDLE};
    if (!(file->access & (FILE_READ_ATTRIBUTES | GENERIC_READ))) return Refusal{ERROR_ACCESS_DENIED};
    if (file->is_folder || file->descriptor < 0) return uint64_t{0};
    struct stat st {};
    if (::fstat(file->descriptor, &st) != 0) return Refusal{ERROR_INVALID_HANDLE};
    return static_cast<uint64_t>(st.st_size);
}

// The Windows folder's Temp, the one every caller is given: winsim keeps no environment
// (TMP, TEMP, USERPROFILE) to choose another by.
constexpr std::wstring_view kTempPath = L"C:\\Windows\\Temp\\";

}  // namespace

WINSIM_FAULTABLE("FindFirstFileW");
WINSIM_API HANDLE WINAPI FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
    return winsim::api_call("FindFirstFileW", INVALID_HANDLE_VALUE, [&]() -> HANDLE {
        if (!lpFileName || !lpFindFileData) return fail(ERROR_INVALID_PARAMETER), INVALID_HANDLE_VALUE;
        const std::wstring text = lpFileName;
        const std::size_t cut = text.find_last_of(L"\\/");
        std::wstring folder, pattern;
        if (cut == std::wstring::npos) {
            const bool drive_relative = text.size() >= 2 && text[1] == L':';
            folder = drive_relative ? text.substr(0, 2) : files::current_directory();
            pattern = drive_relative ? text.substr(2) : text;
        } else {
            folder = text.substr(0, cut + 1);
            pattern = text.substr(cut + 1);
        }
        // A name that ends in a separator names no file to find.
        if (pattern.empty()) return fail(ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE;
        auto token = files::caller_token();
        if (!token) return fail(token.error), INVALID_HANDLE_VALUE;
        auto listed = files::list_folder(folder, *token);
        if (!listed) {
            // A file where the folder should be is a path that does not lead anywhere.
            const DWORD error = listed.error() == ERROR_DIRECTORY ? DWORD{ERROR_PATH_NOT_FOUND} : listed.error();
            return fail(error), INVALID_HANDLE_VALUE;
        }
        auto listing = std::make_shared<FindListing>();
        // A folder below a root lists itself and its parent first, as NTFS does.
        auto parsed = files::parse_path(folder, files::WindowsPath{});
        if (parsed && !parsed->names.empty()) {
            for (const wchar_t* dots : {L".", L".."})
                if (matches(pattern, dots)) listing->entries.push_back({dots, FILE_ATTRIBUTE_DIRECTORY, 0, 0});
        }
        for (auto& entry : *listed)
            if (matches(pattern, entry.name)) listing->entries.push_back(std::move(entry));
        if (listing->entries.empty()) return fail(ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE;
        fill(listing->entries[0], *lpFindFileData);
        listing->next = 1;
        return kernel::insert(listing, 0);
    });
}

WINSIM_FAULTABLE("FindNextFileW");
WINSIM_API BOOL WINAPI FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
    return winsim::api_call("FindNextFileW", FALSE, [&]() -> BOOL {
        const auto listing = kernel::lookup_as<FindListing>(hFindFile);
        if (!listing) return fail(ERROR_INVALID_HANDLE);
        if (!lpFindFileData) return fail(ERROR_INVALID_PARAMETER);
        std::lock_guard hold(listing->lock);
        if (listing->next >= listing->entries.size()) return fail(ERROR_NO_MORE_FILES);
        fill(listing->entries[listing->next++], *lpFindFileData);
        return TRUE;
    });
}

WINSIM_FAULTABLE("FindClose");
WINSIM_API BOOL WINAPI FindClose(HANDLE hFindFile) {
    return winsim::api_call("FindClose", FALSE, [&]() -> BOOL {
        // Only a find handle: any other kind is closed with CloseHandle.
        if (!kernel::lookup_as<FindListing>(hFindFile) || !kernel::close(hFindFile)) return fail(ERROR_INVALID_HANDLE);
        return TRUE;
    });
}

WINSIM_FAULTABLE("GetFileSize");
WINSIM_API DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    return winsim::api_call("GetFileSize", INVALID_FILE_SIZE, [&]() -> DWORD {
        const auto size = size_through(hFile);
        if (!size) return fail(size.error()), INVALID_FILE_SIZE;
        if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(*size >> 32);
        // A size whose low half is INVALID_FILE_SIZE is told from a failure by the last error.
        SetLastError(ERROR_SUCCESS);
        return static_cast<DWORD>(*size);
    });
}

WINSIM_FAULTABLE("GetFileSizeEx");
WINSIM_API BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
    return winsim::api_call("GetFileSizeEx", FALSE, [&]() -> BOOL {
        if (!lpFileSize) return fail(ERROR_INVALID_PARAMETER);
        const auto size = size_through(hFile);
        if (!size) return fail(size.error());
        lpFileSize->QuadPart = static_cast<LONGLONG>(*size);
        return TRUE;
    });
}

WINSIM_FAULTABLE("GetFullPathNameW");
WINSIM_API DWORD WINAPI GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer,
                                         LPWSTR* lpFilePart) {
    return winsim::api_call("GetFullPathNameW", DWORD{0}, [&]() -> DWORD {
        if (!lpFileName || !*lpFileName || (nBufferLength && !lpBuffer)) return fail(ERROR_INVALID_PARAMETER);
        const auto current = files::parse_path(files::current_directory(), files::WindowsPath{});
        if (!current) return fail(current.error());
        const auto path = files::parse_path(lpFileName, *current);
        if (!path) return fail(path.error());
        std::wstring full = files::windows_text(*path);
        if (path->trailing_separator && full.back() != L'\\') full += L'\\';
        if (full.size() + 1 > nBufferLength) return static_cast<DWORD>(full.size() + 1);
        std::memcpy(lpBuffer, full.data(), full.size() * sizeof(WCHAR));
        lpBuffer[full.size()] = L'\0';
        if (lpFilePart) {
            // The last name, unless the path ends at a folder's separator.
            const std::size_t last = full.find_last_of(L'\\');
            *lpFilePart = last + 1 < full.size() ? lpBuffer + last + 1 : nullptr;
        }
        return static_cast<DWORD>(full.size());
    });
}

WINSIM_FAULTABLE("GetTempPathW");
WINSIM_API DWORD WINAPI GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
    return winsim::api_call("GetTempPathW", DWORD{0}, [&]() -> DWORD {
        const auto length = static_cast<DWORD>(kTempPath.size());
        if (!lpBuffer || nBufferLength < length + 1) return length + 1;
        std::memcpy(lpBuffer, kTempPath.data(), length * sizeof(WCHAR));
        lpBuffer[length] = L'\0';
        return length;
    });
}
