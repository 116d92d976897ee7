// The ANSI form of LookupPrivilegeDisplayName: the display name in the ANSI code page, its room
// and length counted in bytes.
#include "winsim/kernel/ansi.h"
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"

#include <windows.h>

#include <string>

using winsim::fail;

WINSIM_FAULTABLE("LookupPrivilegeDisplayNameA");
WINSIM_API BOOL WINAPI LookupPrivilegeDisplayNameA(LPCSTR lpSystemName, LPCSTR lpName, LPSTR lpDisplayName,
                                                   LPDWORD cchDisplayName, LPDWORD lpLanguageId) {
    return winsim::api_call("LookupPrivilegeDisplayNameA", FALSE, [&]() -> BOOL {
        if (!cchDisplayName || !lpLanguageId) return fail(ERROR_INVALID_PARAMETER);
        winsim::ansi::Arg system(lpSystemName);
        if (!system.ok()) return fail(RPC_S_SERVER_UNAVAILABLE);
        winsim::ansi::Arg name(lpName);
        if (!name.ok()) return fail(ERROR_NO_SUCH_PRIVILEGE);
        DWORD language = 0;
        auto wide = winsim::ansi::fetch_wide([&](wchar_t* buffer, DWORD* room) {
            return LookupPrivilegeDisplayNameW(system, name, buffer, room, &language);
        });
        if (!wide) return FALSE;
        const std::string text = winsim::ansi::narrow(wide->c_str());
        // The caller's buffer is written only when the whole name and its terminator fit.
        if (!winsim::ansi::copy_out(text, lpDisplayName, *cchDisplayName)) {
            *cchDisplayName = winsim::ansi::bytes_with_terminator(text);
            return fail(ERROR_INSUFFICIENT_BUFFER);
        }
        *cchDisplayName = static_cast<DWORD>(text.size());
        *lpLanguageId = language;
        return TRUE;
    });
}
