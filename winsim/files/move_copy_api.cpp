// Exported copy, move and temporary-name functions: CopyFileW, MoveFileExW, MoveFileW,
// GetTempFileNameW.
#include "winsim/files/file_api_support.h"
#include "winsim/files/volume.h"
#include "winsim/kernel/api_call.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace winsim;

namespace {

using files::guarded;

// A copy is a new file made by the caller: it takes what its folder gives new files, never
// the source's descriptor, as Windows documents for CopyFile.
DWORD copy_file(std::wstring_view from, std::wstring_view to, bool fail_if_exists, const token::Token& token) {
    auto source = files::create_file(from, FILE_GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, token);
    if (!source) return source.error();
    if (source->file->is_folder) return ERROR_ACCESS_DENIED;
    const auto attributes = files::file_attributes(from);
    if (!attributes) return attributes.error();
    auto target = files::create_file(to, FILE_GENERIC_WRITE, 0, nullptr, fail_if_exists ? CREATE_NEW : CREATE_ALWAYS,
                                     *attributes & ~FILE_ATTRIBUTE_READONLY, token);
    if (!target) return target.error();
    std::vector<char> buffer(64 * 1024);
    DWORD error = ERROR_SUCCESS;
    for (;;) {
        const auto read = files::read_file(*source->file, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (!read) {
            error = read.error();
            break;
        }
        if (*read == 0) break;
        const auto written = files::write_file(*target->file, buffer.data(), *read);
        if (!written || *written != *read) {
            error = written ? DWORD{ERROR_WRITE_FAULT} : written.error();
            break;
        }
    }
    target->file.reset();
    // A copy that broke off leaves nothing half made behind, unless it replaced a file.
    if (error && !target->existed) files::delete_file(to, token);
    if (!error && (*attributes & FILE_ATTRIBUTE_READONLY)) files::set_file_attributes(to, *attributes, token);
    return error;
}

std::atomic<unsigned> next_unique{1};

}  // namespace

WINSIM_FAULTABLE("CopyFileW");
WINSIM_API BOOL WINAPI CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
    return guarded("CopyFileW", [&]() -> DWORD {
        if (!lpExistingFileName || !lpNewFileName) return ERROR_INVALID_PARAMETER;
        auto token = files::caller_token();
        if (!token) return token.error;
        return copy_file(lpExistingFileName, lpNewFileName, bFailIfExists, *token);
    });
}

WINSIM_FAULTABLE("MoveFileExW");
WINSIM_API BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
    return guarded("MoveFileExW", [&]() -> DWORD {
        constexpr DWORD kKnown = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_DELAY_UNTIL_REBOOT |
                                 MOVEFILE_WRITE_THROUGH;
        if (!lpExistingFileName || (dwFlags & ~kKnown)) return ERROR_INVALID_PARAMETER;
        // The machine never reboots under the program; deleting at reboot is not modelled.
        if ((dwFlags & MOVEFILE_DELAY_UNTIL_REBOOT) || !lpNewFileName) return ERROR_NOT_SUPPORTED;
        auto token = files::caller_token();
        if (!token) return token.error;
        const bool replace = dwFlags & MOVEFILE_REPLACE_EXISTING;
        const DWORD moved = files::move_file(lpExistingFileName, lpNewFileName, replace, *token);
        if (moved != ERROR_NOT_SAME_DEVICE || !(dwFlags & MOVEFILE_COPY_ALLOWED)) return moved;
        // A folder never leaves its drive, even where copying is allowed.
        const auto attributes = files::file_attributes(lpExistingFileName);
        if (!attributes) return attributes.error();
        if (*attributes & FILE_ATTRIBUTE_DIRECTORY) return moved;
        // Across drives: a copy, then the source deleted, as Windows does when allowed.
        if (DWORD copied = copy_file(lpExistingFileName, lpNewFileName, !replace, *token)) return copied;
        return files::delete_file(lpExistingFileName, *token);
    });
}

// MoveFileW is MoveFileExW allowing a file's copy to another drive, as Windows documents it.
WINSIM_FAULTABLE("MoveFileW");
WINSIM_API BOOL WINAPI MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
    return winsim::api_call("MoveFileW", FALSE, [&]() -> BOOL {
        if (!lpNewFileName) return fail(ERROR_INVALID_PARAMETER);
        return MoveFileExW(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
    });
}

WINSIM_FAULTABLE("GetTempFileNameW");
WINSIM_API UINT WINAPI GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique,
                                        LPWSTR lpTempFileName) {
    return winsim::api_call("GetTempFileNameW", UINT{0}, [&]() -> UINT {
        if (!lpPathName || !lpTempFileName) return fail(ERROR_INVALID_PARAMETER);
        std::wstring folder = lpPathName;
        if (folder.empty()) return fail(ERROR_INVALID_PARAMETER);
        if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
        const std::wstring prefix = lpPrefixString ? std::wstring(lpPrefixString).substr(0, 3) : L"";
        const auto name_for = [&](unsigned unique) {
            wchar_t hex[8];
            std::swprintf(hex, 8, L"%X", unique & 0xFFFF);
            return folder + prefix + hex + L".TMP";
        };
        // The name must fit the caller's buffer, which Windows takes to be MAX_PATH long.
        if (name_for(0xFFFF).size() + 1 > MAX_PATH) return fail(ERROR_BUFFER_OVERFLOW);
        auto written = [&](unsigned unique) -> UINT {
            const std::wstring name = name_for(unique);
            std::memcpy(lpTempFileName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
            return unique & 0xFFFF;
        };
        if (uUnique != 0) return written(uUnique);
        auto token = files::caller_token();
        if (!token) return fail(token.error);
        // Numbers are tried in turn until one names no file yet, which is made to hold it.
        for (unsigned tried = 0; tried < 0xFFFF; ++tried) {
            const unsigned unique = (next_unique.fetch_add(1) % 0xFFFF) + 1;
            auto made = files::create_file(name_for(unique), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL, *token);
            if (made) return written(unique);
            if (made.error() != ERROR_FILE_EXISTS && made.error() != ERROR_ALREADY_EXISTS) return fail(made.error());
        }
        return fail(ERROR_FILE_EXISTS);
    });
}
