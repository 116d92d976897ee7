// Exported account and privilege lookups on the local system.
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/lsa/accounts.h"
#include "winsim/lsa/names.h"
#include "winsim/lsa/privileges.h"

#include <windows.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

using winsim::fail;

// Windows reports a system it cannot reach this way.
constexpr DWORD kServerUnavailable = RPC_S_SERVER_UNAVAILABLE;

// Room for `text` and its terminator in a caller buffer of `capacity` characters.
bool fits(const WCHAR* buffer, DWORD capacity, std::wstring_view text) {
    return buffer && capacity > text.size();
}

void copy_text(WCHAR* buffer, std::wstring_view text) {
    std::wmemcpy(buffer, text.data(), text.size());
    buffer[text.size()] = L'\0';
}

DWORD needed(std::wstring_view text) { return static_cast<DWORD>(text.size() + 1); }

// Windows also knows the two service accounts by their unspaced names, bare or under their
// authority; every other name goes to the account database as it is.
std::optional<winsim::lsa::Account> find_account(const WCHAR* name) {
    // No name (or an empty one) names the computer's own account domain.
    if (!name || !*name) {
        const auto domain = winsim::lsa::account_domain();
        if (!domain) return std::nullopt;
        const std::wstring computer = winsim::lsa::computer_name();
        return winsim::lsa::Account{*domain, computer, computer, SidTypeDomain};
    }
    std::wstring_view bare(name);
    constexpr std::wstring_view authority = L"NT AUTHORITY\\";
    if (bare.size() > authority.size() && winsim::lsa::equal_names(bare.substr(0, authority.size()), authority))
        bare.remove_prefix(authority.size());
    if (winsim::lsa::equal_names(bare, L"LocalService"))
        return winsim::lsa::lookup_name(L"NT AUTHORITY\\LOCAL SERVICE");
    if (winsim::lsa::equal_names(bare, L"NetworkService"))
        return winsim::lsa::lookup_name(L"NT AUTHORITY\\NETWORK SERVICE");
    return winsim::lsa::lookup_name(name);
}

}  // namespace

WINSIM_FAULTABLE("LookupAccountSidW");
WINSIM_API BOOL WINAPI LookupAccountSidW(LPCWSTR lpSystemName, PSID Sid, LPWSTR Name, LPDWORD cchName,
                                         LPWSTR ReferencedDomainName, LPDWORD cchReferencedDomainName,
                                         PSID_NAME_USE peUse) {
    return winsim::api_call("LookupAccountSidW", FALSE, [&]() -> BOOL {
        if (!cchName || !cchReferencedDomainName) return fail(ERROR_INVALID_PARAMETER);
        const auto sid = winsim::security::Sid::from_bytes(Sid);
        if (!sid) return fail(ERROR_INVALID_SID);
        if (!winsim::lsa::is_local_system(lpSystemName)) return fail(kServerUnavailable);
        const auto account = winsim::lsa::lookup_sid(*sid);
        if (!account) return fail(ERROR_NONE_MAPPED);
        if (!fits(Name, *cchName, account->name) ||
            !fits(ReferencedDomainName, *cchReferencedDomainName, account->domain)) {
            *cchName = needed(account->name);
            *cchReferencedDomainName = needed(account->domain);
            return fail(ERROR_INSUFFICIENT_BUFFER);
        }
        copy_text(Name, account->name);
        copy_text(ReferencedDomainName, account->domain);
        *cchName = static_cast<DWORD>(account->name.size());
        *cchReferencedDomainName = static_cast<DWORD>(account->domain.size());
        if (peUse) *peUse = account->use;
        return TRUE;
    });
}

WINSIM_FAULTABLE("LookupAccountNameW");
WINSIM_API BOOL WINAPI LookupAccountNameW(LPCWSTR lpSystemName, LPCWSTR lpAccountName, PSID Sid,
                                          LPDWORD cbSid, LPWSTR ReferencedDomainName,
                                          LPDWORD cchReferencedDomainName, PSID_NAME_USE peUse) {
    return winsim::api_call("LookupAccountNameW", FALSE, [&]() -> BOOL {
        if (!cbSid || !cchReferencedDomainName) return fail(ERROR_INVALID_PARAMETER);
        if (!winsim::lsa::is_local_system(lpSystemName)) return fail(kServerUnavailable);
        const auto account = find_account(lpAccountName);
        if (!account) return fail(ERROR_NONE_MAPPED);
        const DWORD sid_size = static_cast<DWORD>(account->sid.size());
        if (!Sid || *cbSid < sid_size ||
            !fits(ReferencedDomainName, *cchReferencedDomainName, account->domain)) {
            *cbSid = sid_size;
            *cchReferencedDomainName = needed(account->domain);
            return fail(ERROR_INSUFFICIENT_BUFFER);
        }
        account->sid.write(Sid);
        copy_text(ReferencedDomainName, account->domain);
        *cbSid = sid_size;
        *cchReferencedDomainName = static_cast<DWORD>(account->domain.size());
        if (peUse) *peUse = account->use;
        return TRUE;
    });
}

WINSIM_FAULTABLE("LookupPrivilegeValueW");
WINSIM_API BOOL WINAPI LookupPrivilegeValueW(LPCWSTR lpSystemName, LPCWSTR lpName, PLUID lpLuid) {
    return winsim::api_call("LookupPrivilegeValueW", FALSE, [&]() -> BOOL {
        if (!lpLuid) return fail(ERROR_INVALID_PARAMETER);
        if (!winsim::lsa::is_local_system(lpSystemName)) return fail(kServerUnavailable);
        // No name names no privilege, as Windows answers it.
        if (!lpName) return fail(ERROR_NO_SUCH_PRIVILEGE);
        const auto luid = winsim::lsa::privilege_value(lpName);
        if (!luid) return fail(ERROR_NO_SUCH_PRIVILEGE);
        *lpLuid = *luid;
        return TRUE;
    });
}

WINSIM_FAULTABLE("LookupPrivilegeNameW");
WINSIM_API BOOL WINAPI LookupPrivilegeNameW(LPCWSTR lpSystemName, PLUID lpLuid, LPWSTR lpName,
                                            LPDWORD cchName) {
    return winsim::api_call("LookupPrivilegeNameW", FALSE, [&]() -> BOOL {
        if (!lpLuid || !cchName) return fail(ERROR_INVALID_PARAMETER);
        if (!winsim::lsa::is_local_system(lpSystemName)) return fail(kServerUnavailable);
        const auto name = winsim::lsa::privilege_name(*lpLuid);
        if (!name) return fail(ERROR_NO_SUCH_PRIVILEGE);
        if (!fits(lpName, *cchName, *name)) {
            *cchName = needed(*name);
            return fail(ERROR_INSUFFICIENT_BUFFER);
        }
        copy_text(lpName, *name);
        *cchName = static_cast<DWORD>(name->size());
        return TRUE;
    });
}
