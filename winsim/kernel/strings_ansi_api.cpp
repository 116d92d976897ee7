// The ANSI forms of the message and Windows folder functions.
#include "winsim/kernel/ansi.h"
#include "winsim/kernel/local_memory.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

using winsim::fail;

// An insert's argument is ANSI text or a number by its format alone, which only the wide form
// reads, so arguments for inserts are refused rather than risk reading a number as text.
WINSIM_FAULTABLE("FormatMessageA");
WINSIM_API DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                                       LPSTR lpBuffer, DWORD nSize, va_list* Arguments) {
    return winsim::api_call("FormatMessageA", DWORD{0}, [&]() -> DWORD {
        if (!lpBuffer) return fail(ERROR_INVALID_PARAMETER);
        if (Arguments && !(dwFlags & FORMAT_MESSAGE_IGNORE_INSERTS)) return fail(ERROR_INVALID_PARAMETER);
        std::optional<winsim::ansi::Arg> source;
        LPCVOID wide_source = lpSource;
        if (dwFlags & FORMAT_MESSAGE_FROM_STRING) {
            source.emplace(static_cast<const char*>(lpSource));
            if (!source->ok()) return fail(ERROR_INVALID_PARAMETER);
            wide_source = source->get();
        }
        LPWSTR wide = nullptr;
        const DWORD length = FormatMessageW(dwFlags | FORMAT_MESSAGE_ALLOCATE_BUFFER, wide_source, dwMessageId,
                                            dwLanguageId, reinterpret_cast<LPWSTR>(&wide), 0, Arguments);
        if (length == 0) return 0;
        const std::string text = winsim::ansi::narrow(wide, length);
        winsim::local::free(wide);
        if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
            const std::size_t room = std::max<std::size_t>(text.size() + 1, nSize);
            auto* block = static_cast<char*>(winsim::local::alloc(room, true));
            if (!block) return fail(ERROR_NOT_ENOUGH_MEMORY);
            std::memcpy(block, text.data(), text.size());
            *reinterpret_cast<LPSTR*>(lpBuffer) = block;
            return static_cast<DWORD>(text.size());
        }
        if (!winsim::ansi::copy_out(text, lpBuffer, nSize)) return fail(ERROR_INSUFFICIENT_BUFFER);
        return static_cast<DWORD>(text.size());
    });
}

WINSIM_FAULTABLE("GetWindowsDirectoryA");
WINSIM_API UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
    return winsim::api_call("GetWindowsDirectoryA", UINT{0}, [&]() -> UINT {
        return winsim::ansi::sized_copy(lpBuffer, uSize,
                                        [](wchar_t* buffer, UINT room) { return GetWindowsDirectoryW(buffer, room); });
    });
}
