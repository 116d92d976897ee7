// The ANSI forms of the account, privilege, user and computer name lookups.
#include "winsim/kernel/ansi.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

using winsim::fail;

// Room for `text` and its terminator in a caller's buffer of `capacity` bytes.
bool fits(const char* buffer, DWORD capacity, const std::string& text) { return buffer && capacity > text.size(); }

}  // namespace

WINSIM_FAULTABLE("LookupAccountSidA");
WINSIM_API BOOL WINAPI LookupAccountSidA(LPCSTR lpSystemName, PSID Sid, LPSTR Name, LPDWORD cchName,
                                         LPSTR ReferencedDomainName, LPDWORD cchReferencedDomainName,
                                         PSID_NAME_USE peUse) {
    return winsim::api_call("LookupAccountSidA", FALSE, [&]() -> BOOL {
        if (!cchName || !cchReferencedDomainName) return fail(ERROR_INVALID_PARAMETER);
        winsim::ansi::Arg system(lpSystemName);
        if (!system.ok()) return fail(RPC_S_SERVER_UNAVAILABLE);
        DWORD name_room = 0, domain_room = 0;
        SID_NAME_USE use = SidTypeUnknown;
        if (LookupAccountSidW(system, Sid, nullptr, &name_room, nullptr, &domain_room, &use)) return fail(ERROR_INTERNAL_ERROR);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return FALSE;
        std::wstring name(name_room, L'\0'), domain(domain_room, L'\0');
        if (!LookupAccountSidW(system, Sid, name.data(), &name_room, domain.data(), &domain_room, &use)) return FALSE;
        const std::string name_text = winsim::ansi::narrow(name.c_str(), name_room);
        const std::string domain_text = winsim::ansi::narrow(domain.c_str(), domain_room);
        if (!fits(Name, *cchName, name_text) || !fits(ReferencedDomainName, *cchReferencedDomainName, domain_text)) {
            *cchName = winsim::ansi::bytes_with_terminator(name_text);
            *cchReferencedDomainName = winsim::ansi::bytes_with_terminator(domain_text);
            return fail(ERROR_INSUFFICIENT_BUFFER);
        }
        winsim::ansi::copy_out(name_text, Name, *cchName);
        winsim::ansi::copy_out(domain_text, ReferencedDomainName, *cchReferencedDomainName);
        *cchName = static_cast<DWORD>(name_text.size());
        *cchReferencedDomainName = static_cast<DWORD>(domain_text.size());
        if (peUse) *peUse = use;
        return TRUE;
    });
}

WINSIM_FAULTABLE("LookupAccountNameA");
WINSIM_API BOOL WINAPI LookupAccountNameA(LPCSTR lpSystemName, LPCSTR lpAccountName, PSID Sid, LPDWORD cbSid,
                                          LPSTR ReferencedDomainName, LPDWORD cchReferencedDomainName,
                                          PSID_NAME_USE peUse) {
    return winsim::api_call("LookupAccountNameA", FALSE, [&]() -> BOOL {
        if (!cbSid || !cchReferencedDomainName) return fail(ERROR_INVALID_PARAMETER);
        winsim::ansi::Arg system(lpSystemName);
        if (!system.ok()) return fail(RPC_S_SERVER_UNAVAILABLE);
        winsim::ansi::Arg account(lpAccountName);
        if (!account.ok()) return fail(ERROR_NONE_MAPPED);
        DWORD sid_size = 0, domain_room = 0;
        SID_NAME_USE use = SidTypeUnknown;
        if (LookupAccountNameW(system, account, nullptr, &sid_size, nullptr, &domain_room, &use))
            return fail(ERROR_INTERNAL_ERROR);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return FALSE;
        std::vector<BYTE> sid(sid_size);
        std::wstring domain(domain_room, L'\0');
        if (!LookupAccountNameW(system, account, sid.data(), &sid_size, domain.data(), &domain_room, &use))
            return FALSE;
        const std::string domain_text = winsim::ansi::narrow(domain.c_str(), domain_room);
        if (!Sid || *cbSid < sid_size || !fits(ReferencedDomainName, *cchReferencedDomainName, domain_text)) {
            *cbSid = sid_size;
            *cchReferencedDomainName = winsim::ansi::bytes_with_terminator(domain_text);
            return fail(ERROR_INSUFFICIENT_BUFFER);
        }
        std::memcpy(Sid, sid.data(), sid_size);
        winsim::ansi::copy_out(domain_text, ReferencedDomainName, *cchReferencedDomainName);
        *cbSid = sid_size;
        *cchReferencedDomainName = static_cast<DWORD>(domain_text.size());
        if (peUse) *peUse = use;
        return TRUE;
    });
}

WINSIM_FAULTABLE("LookupPrivilegeValueA");
WINSIM_API BOOL WINAPI LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid) {
    return winsim::api_call("LookupPrivilegeValueA", FALSE, [&]() -> BOOL {
        winsim::ansi::Arg system(lpSystemName);
        if (!system.ok()) return fail(RPC_S_SERVER_UNAVAILABLE);
        winsim::ansi::Arg name(lpName);
        if (!name.ok()) return fail(ERROR_NO_SUCH_PRIVILEGE);
        return LookupPrivilegeValueW(system, name, lpLuid);
    });
}

WINSIM_FAULTABLE("LookupPrivilegeNameA");
WINSIM_API BOOL WINAPI LookupPrivilegeNameA(LPCSTR lpSystemName, PLUID lpLuid, LPSTR lpName, LPDWORD cchName) {
    return winsim::api_call("LookupPrivilegeNameA", FALSE, [&]() -> BOOL {
        if (!lpLuid || !cchName) return fail(ERROR_INVALID_PARAMETER);
        winsim::ansi::Arg system(lpSystemName);
        if (!system.ok()) return fail(RPC_S_SERVER_UNAVAILABLE);
        auto wide = winsim::ansi::fetch_wide(
            [&](wchar_t* buffer, DWORD* room) { return LookupPrivilegeNameW(system, lpLuid, buffer, room); });
        if (!wide) return FALSE;
        const std::string text = winsim::ansi::narrow(wide->c_str());
        if (!fits(lpName, *cchName, text)) {
            *cchName = winsim::ansi::bytes_with_terminator(text);
            return fail(ERROR_INSUFFICIENT_BUFFER);
        }
        winsim::ansi::copy_out(text, lpName, *cchName);
        *cchName = static_cast<DWORD>(text.size());
        return TRUE;
    });
}

// Unlike the others, GetUserName counts the terminator in the size it reports on success.
WINSIM_FAULTABLE("GetUserNameA");
WINSIM_API BOOL WINAPI GetUserNameA(LPSTR lpBuffer, LPDWORD pcbBuffer) {
    return winsim::api_call("GetUserNameA", FALSE, [&]() -> BOOL {
        if (!pcbBuffer) return fail(ERROR_INVALID_PARAMETER);
        auto wide = winsim::ansi::fetch_wide([&](wchar_t* buffer, DWORD* room) { return GetUserNameW(buffer, room); });
        if (!wide) return FALSE;
        const std::string text = winsim::ansi::narrow(wide->c_str());
        const DWORD needed = winsim::ansi::bytes_with_terminator(text);
        if (!fits(lpBuffer, *pcbBuffer, text)) {
            *pcbBuffer = needed;
            return fail(ERROR_INSUFFICIENT_BUFFER);
        }
        winsim::ansi::copy_out(text, lpBuffer, *pcbBuffer);
        *pcbBuffer = needed;
        return TRUE;
    });
}

WINSIM_FAULTABLE("GetComputerNameA");
WINSIM_API BOOL WINAPI GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize) {
    return winsim::api_call("GetComputerNameA", FALSE, [&]() -> BOOL {
        if (!nSize) return fail(ERROR_INVALID_PARAMETER);
        auto wide = winsim::ansi::fetch_wide([&](wchar_t* buffer, DWORD* room) { return GetComputerNameW(buffer, room); });
        if (!wide) return FALSE;
        const std::string text = winsim::ansi::narrow(wide->c_str());
        if (!fits(lpBuffer, *nSize, text)) {
            *nSize = winsim::ansi::bytes_with_terminator(text);
            return fail(ERROR_BUFFER_OVERFLOW);
        }
        winsim::ansi::copy_out(text, lpBuffer, *nSize);
        *nSize = static_cast<DWORD>(text.size());
        return TRUE;
    });
}
