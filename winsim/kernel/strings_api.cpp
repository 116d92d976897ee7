// Exported text conversions, messages, the process heap, the language and the Windows folder.
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/format_message.h"
#include "winsim/kernel/local_memory.h"
#include "winsim/kernel/process_heap.h"
#include "winsim/kernel/utf8.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The ANSI and OEM code pages are UTF-8 here, as on a Windows set to use UTF-8 for them.
bool utf8_code_page(UINT code_page) {
    return code_page == CP_UTF8 || code_page == CP_ACP || code_page == CP_OEMCP || code_page == CP_THREAD_ACP;
}

// A count the caller passed for `text`: -1 reads to the terminator and counts it.
std::size_t length_of(const char* text, int count) {
    return count < 0 ? std::strlen(text) + 1 : static_cast<std::size_t>(count);
}
std::size_t length_of(const wchar_t* text, int count) {
    return count < 0 ? std::wcslen(text) + 1 : static_cast<std::size_t>(count);
}

// Writes `out` into the caller's buffer of `room` units, or answers the size when room is 0.
template <class Char>
int answer(const std::basic_string<Char>& out, Char* buffer, int room) {
    if (out.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return winsim::fail(ERROR_INVALID_PARAMETER);
    if (room == 0) return static_cast<int>(out.size());
    if (out.size() > static_cast<std::size_t>(room)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, out.data(), out.size() * sizeof(Char));
    return static_cast<int>(out.size());
}

// winsim's own words for the codes it answers; a program shows them as it would Windows' text.
struct Message {
    DWORD code;
    const wchar_t* text;
};
constexpr Message kMessages[] = {
    {ERROR_SUCCESS, L"The operation completed."},
    {ERROR_INVALID_FUNCTION, L"The function is not valid here."},
    {ERROR_FILE_NOT_FOUND, L"No such file was found."},
    {ERROR_PATH_NOT_FOUND, L"No such path was found."},
    {ERROR_ACCESS_DENIED, L"Access was denied."},
    {ERROR_INVALID_HANDLE, L"The handle is not valid."},
    {ERROR_NOT_ENOUGH_MEMORY, L"There is not enough memory for this operation."},
    {ERROR_INVALID_DATA, L"The data is not valid."},
    {ERROR_OUTOFMEMORY, L"There is not enough memory to complete the operation."},
    {ERROR_INVALID_DRIVE, L"No such drive was found."},
    {ERROR_NOT_SAME_DEVICE, L"The file cannot be moved to another drive."},
    {ERROR_NO_MORE_FILES, L"There are no more files."},
    {ERROR_SHARING_VIOLATION, L"Another open of the file does not share the access asked for."},
    {ERROR_NOT_SUPPORTED, L"The request is not supported."},
    {ERROR_FILE_EXISTS, L"The file already exists."},
    {ERROR_INVALID_PARAMETER, L"A parameter is not valid."},
    {ERROR_BUFFER_OVERFLOW, L"The name is too long for the buffer."},
    {ERROR_CALL_NOT_IMPLEMENTED, L"The function is not available."},
    {ERROR_INSUFFICIENT_BUFFER, L"The buffer is too small for the data."},
    {ERROR_INVALID_NAME, L"The file name, folder name or volume label is not valid."},
    {ERROR_DIR_NOT_EMPTY, L"The folder is not empty."},
    {ERROR_ALREADY_EXISTS, L"The file cannot be created: it already exists."},
    {ERROR_FILENAME_EXCED_RANGE, L"The file name is too long."},
    {ERROR_NO_MORE_ITEMS, L"There are no more items."},
    {ERROR_DIRECTORY, L"The folder name is not valid."},
    {ERROR_MR_MID_NOT_FOUND, L"No message is known for this code."},
    {ERROR_INVALID_FLAGS, L"The flags are not valid."},
    {ERROR_NO_TOKEN, L"No token was found for the request."},
    {ERROR_NO_UNICODE_TRANSLATION, L"The text holds a character with no Unicode form."},
    {ERROR_NOT_FOUND, L"The element was not found."},
    {ERROR_NOT_ALL_ASSIGNED, L"Not every privilege or group named is held by the caller."},
    {ERROR_SOME_NOT_MAPPED, L"Some account names and SIDs could not be mapped."},
    {ERROR_NO_SUCH_PRIVILEGE, L"No such privilege exists."},
    {ERROR_PRIVILEGE_NOT_HELD, L"The client does not hold a privilege the request needs."},
    {ERROR_NO_SUCH_USER, L"No such user exists."},
    {ERROR_NO_SUCH_GROUP, L"No such group exists."},
    {ERROR_NONE_MAPPED, L"No account name was mapped to a security ID."},
    {ERROR_INVALID_ACL, L"The access control list is not well formed."},
    {ERROR_INVALID_SID, L"The security ID is not well formed."},
    {ERROR_INVALID_SECURITY_DESCR, L"The security descriptor is not well formed."},
    {ERROR_BAD_IMPERSONATION_LEVEL, L"The impersonation level is not valid or not given."},
    {ERROR_NO_SECURITY_ON_OBJECT, L"The object has no security."},
    {ERROR_INTERNAL_ERROR, L"An internal error occurred."},
    {ERROR_RESOURCE_LANG_NOT_FOUND, L"No message of that language was found."},
};

const wchar_t* system_message(DWORD code) {
    for (const Message& m : kMessages)
        if (m.code == code) return m.text;
    return nullptr;
}

// The languages winsim's messages are in: English (United States), and the ones that mean
// "whatever the system uses".
bool known_language(DWORD language) {
    return language == 0 || language == MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT) ||
           language == MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT) ||
           language == MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
}

// The Windows directory of every emulated machine.
constexpr std::wstring_view kWindowsDirectory = L"C:\\Windows";

// FormatMessageW's output is limited to 64K bytes.
constexpr std::size_t kMostMessageCharacters = 0x10000 / 2 - 1;

HANDLE process_heap() { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x50000)); }

}  // namespace

WINSIM_FAULTABLE("MultiByteToWideChar");
WINSIM_API int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                                          LPWSTR lpWideCharStr, int cchWideChar) {
    return winsim::api_call("MultiByteToWideChar", 0, [&]() -> int {
        if (!lpMultiByteStr || cbMultiByte == 0 || cchWideChar < 0 || (cchWideChar > 0 && !lpWideCharStr) ||
            (lpWideCharStr && static_cast<const void*>(lpWideCharStr) == static_cast<const void*>(lpMultiByteStr)))
            return winsim::fail(ERROR_INVALID_PARAMETER);
        if (!utf8_code_page(CodePage)) return winsim::fail(ERROR_INVALID_PARAMETER);
        // UTF-8 takes no flag but MB_ERR_INVALID_CHARS; the others' precomposition flags mean nothing
        // for it either, so they are taken and ignored there.
        const DWORD allowed = CodePage == CP_UTF8 ? MB_ERR_INVALID_CHARS
                                                  : MB_ERR_INVALID_CHARS | MB_PRECOMPOSED | MB_USEGLYPHCHARS;
        if (dwFlags & ~allowed) return winsim::fail(ERROR_INVALID_FLAGS);
        const std::string_view text(lpMultiByteStr, length_of(lpMultiByteStr, cbMultiByte));
        bool ill_formed = false;
        const std::wstring wide = winsim::kernel::widen(text, ill_formed);
        if (ill_formed && (dwFlags & MB_ERR_INVALID_CHARS)) return winsim::fail(ERROR_NO_UNICODE_TRANSLATION);
        return answer(wide, lpWideCharStr, cchWideChar);
    });
}

WINSIM_FAULTABLE("WideCharToMultiByte");
WINSIM_API int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                                          LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                                          LPBOOL lpUsedDefaultChar) {
    return winsim::api_call("WideCharToMultiByte", 0, [&]() -> int {
        if (!lpWideCharStr || cchWideChar == 0 || cbMultiByte < 0 || (cbMultiByte > 0 && !lpMultiByteStr) ||
            (lpMultiByteStr && static_cast<const void*>(lpWideCharStr) == static_cast<const void*>(lpMultiByteStr)))
            return winsim::fail(ERROR_INVALID_PARAMETER);
        if (!utf8_code_page(CodePage)) return winsim::fail(ERROR_INVALID_PARAMETER);
        // Every character has a UTF-8 form, so there is no default character to use.
        if (CodePage == CP_UTF8 && (lpDefaultChar || lpUsedDefaultChar)) return winsim::fail(ERROR_INVALID_PARAMETER);
        const DWORD allowed = CodePage == CP_UTF8 ? WC_ERR_INVALID_CHARS
                                                  : WC_ERR_INVALID_CHARS | WC_NO_BEST_FIT_CHARS | WC_COMPOSITECHECK |
                                                        WC_DEFAULTCHAR | WC_DISCARDNS | WC_SEPCHARS;
        if (dwFlags & ~allowed) return winsim::fail(ERROR_INVALID_FLAGS);
        const std::wstring_view text(lpWideCharStr, length_of(lpWideCharStr, cchWideChar));
        bool ill_formed = false;
        const std::string narrow = winsim::kernel::narrow(text, ill_formed);
        if (ill_formed && (dwFlags & WC_ERR_INVALID_CHARS)) return winsim::fail(ERROR_NO_UNICODE_TRANSLATION);
        if (lpUsedDefaultChar) *lpUsedDefaultChar = FALSE;
        return answer(narrow, lpMultiByteStr, cbMultiByte);
    });
}

WINSIM_FAULTABLE("FormatMessageW");
WINSIM_API DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                                       LPWSTR lpBuffer, DWORD nSize, va_list* Arguments) {
    return winsim::api_call("FormatMessageW", DWORD{0}, [&]() -> DWORD {
        const DWORD source = dwFlags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM);
        const DWORD known = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_STRING |
                            FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY |
                            FORMAT_MESSAGE_MAX_WIDTH_MASK;
        if ((dwFlags & ~known) || !lpBuffer) return winsim::fail(ERROR_INVALID_PARAMETER);
        // A string source excludes the others; winsim has no message modules, so a module
        // source is answered as the system's when FROM_SYSTEM is also given, as Windows falls back.
        if (source & FORMAT_MESSAGE_FROM_STRING ? source != FORMAT_MESSAGE_FROM_STRING : source == 0)
            return winsim::fail(ERROR_INVALID_PARAMETER);
        if (source == FORMAT_MESSAGE_FROM_HMODULE) return winsim::fail(ERROR_RESOURCE_LANG_NOT_FOUND);
        // The width in the low byte (line breaking) is not modelled beyond taking it.

        std::wstring_view text;
        if (source == FORMAT_MESSAGE_FROM_STRING) {
            if (!lpSource) return winsim::fail(ERROR_INVALID_PARAMETER);
            text = static_cast<const wchar_t*>(lpSource);
        } else {
            if (!known_language(dwLanguageId)) return winsim::fail(ERROR_RESOURCE_LANG_NOT_FOUND);
            const wchar_t* message = system_message(dwMessageId);
            if (!message) return winsim::fail(ERROR_MR_MID_NOT_FOUND);
            text = message;
        }
        const bool ignore = dwFlags & FORMAT_MESSAGE_IGNORE_INSERTS;
        const auto parsed = winsim::kernel::parse_message(text, ignore);
        if (!parsed) return winsim::fail(ERROR_INVALID_PARAMETER);
        if (parsed->highest_insert > 0 && !Arguments) return winsim::fail(ERROR_INVALID_PARAMETER);

        // The arguments, each a pointer-sized slot: an array, or read in order from the va_list
        // up to the highest insert the text names.
        std::vector<winsim::kernel::MessageArgument> arguments;
        if (parsed->highest_insert > 0) {
            if (dwFlags & FORMAT_MESSAGE_ARGUMENT_ARRAY) {
                const auto* array = reinterpret_cast<const DWORD_PTR*>(Arguments);
                arguments.assign(array, array + parsed->highest_insert);
            } else {
                va_list copy;
                va_copy(copy, *Arguments);
                for (unsigned i = 0; i < parsed->highest_insert; ++i) arguments.push_back(va_arg(copy, DWORD_PTR));
                va_end(copy);
            }
        }
        std::wstring out;
        for (const auto& piece : parsed->pieces) {
            if (!piece.insert) {
                out += piece.text;
            } else {
                auto written = winsim::kernel::write_insert(*piece.insert, arguments[piece.insert->index - 1]);
                if (!written) return winsim::fail(ERROR_INVALID_PARAMETER);
                out += *written;
            }
            if (out.size() > kMostMessageCharacters) return winsim::fail(ERROR_INSUFFICIENT_BUFFER);
        }
        if (source != FORMAT_MESSAGE_FROM_STRING) out += L"\r\n";

        if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
            const std::size_t room = std::max<std::size_t>(out.size() + 1, nSize);
            if (room > kMostMessageCharacters + 1) return winsim::fail(ERROR_INSUFFICIENT_BUFFER);
            auto* block = static_cast<wchar_t*>(winsim::local::alloc(room * sizeof(wchar_t), true));
            if (!block) return winsim::fail(ERROR_NOT_ENOUGH_MEMORY);
            std::memcpy(block, out.data(), out.size() * sizeof(wchar_t));
            *reinterpret_cast<LPWSTR*>(lpBuffer) = block;
            return static_cast<DWORD>(out.size());
        }
        if (out.size() + 1 > nSize) return winsim::fail(ERROR_INSUFFICIENT_BUFFER);
        std::memcpy(lpBuffer, out.data(), out.size() * sizeof(wchar_t));
        lpBuffer[out.size()] = L'\0';
        return static_cast<DWORD>(out.size());
    });
}

WINSIM_CANNOT_FAIL("GetProcessHeap");
WINSIM_API HANDLE WINAPI GetProcessHeap(void) {
    return winsim::api_call("GetProcessHeap", [&]() -> HANDLE { return process_heap(); });
}

// The heap functions answer failure without a last error, as Windows documents for HeapAlloc
// and HeapReAlloc; HeapFree and HeapSize set one.
WINSIM_FAULTABLE("HeapAlloc");
WINSIM_API LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
    return winsim::api_call("HeapAlloc", LPVOID{nullptr}, [&]() -> LPVOID {
        if (hHeap != process_heap()) return nullptr;
        return winsim::heap::alloc(dwBytes, dwFlags & HEAP_ZERO_MEMORY);
    });
}

WINSIM_FAULTABLE("HeapReAlloc");
WINSIM_API LPVOID WINAPI HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes) {
    return winsim::api_call("HeapReAlloc", LPVOID{nullptr}, [&]() -> LPVOID {
        if (hHeap != process_heap() || !lpMem) return nullptr;
        bool live = false;
        return winsim::heap::realloc(lpMem, dwBytes, dwFlags & HEAP_ZERO_MEMORY, dwFlags & HEAP_REALLOC_IN_PLACE_ONLY,
                                     live);
    });
}

WINSIM_FAULTABLE("HeapFree");
WINSIM_API BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) {
    return winsim::api_call("HeapFree", FALSE, [&]() -> BOOL {
        (void)dwFlags;
        if (hHeap != process_heap()) return winsim::fail(ERROR_INVALID_HANDLE);
        // Freeing nothing succeeds, as free(NULL) does.
        if (!lpMem) return TRUE;
        if (!winsim::heap::free(lpMem)) return winsim::fail(ERROR_INVALID_PARAMETER);
        return TRUE;
    });
}

WINSIM_FAULTABLE("HeapSize");
WINSIM_API SIZE_T WINAPI HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem) {
    constexpr auto failed = static_cast<SIZE_T>(-1);
    return winsim::api_call("HeapSize", failed, [&]() -> SIZE_T {
        (void)dwFlags;
        if (hHeap != process_heap()) return SetLastError(ERROR_INVALID_HANDLE), failed;
        const auto size = winsim::heap::size(lpMem);
        if (!size) return SetLastError(ERROR_INVALID_PARAMETER), failed;
        return *size;
    });
}

WINSIM_CANNOT_FAIL("GetSystemDefaultLangID");
WINSIM_API LANGID WINAPI GetSystemDefaultLangID(void) {
    return winsim::api_call("GetSystemDefaultLangID",
                            [&]() -> LANGID { return MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US); });
}

WINSIM_FAULTABLE("GetWindowsDirectoryW");
WINSIM_API UINT WINAPI GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) {
    return winsim::api_call("GetWindowsDirectoryW", UINT{0}, [&]() -> UINT {
        const auto length = static_cast<UINT>(kWindowsDirectory.size());
        // Too small (or no buffer): the size needed, the terminator counted.
        if (!lpBuffer || uSize < length + 1) return length + 1;
        std::memcpy(lpBuffer, kWindowsDirectory.data(), length * sizeof(wchar_t));
        lpBuffer[length] = L'\0';
        return length;
    });
}
