// GetComputerNameW: the computer's name is the account database's.
#include "winsim/kernel/api_call.h"
#include "winsim/lsa/accounts.h"

#include <windows.h>

#include <cstring>

WINSIM_FAULTABLE("GetComputerNameW");
WINSIM_API BOOL WINAPI GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize) {
    return winsim::api_call("GetComputerNameW", FALSE, [&]() -> BOOL {
        if (!nSize) return winsim::fail(ERROR_INVALID_PARAMETER);
        const std::wstring name = winsim::lsa::computer_name();
        const auto length = static_cast<DWORD>(name.size());
        if (!lpBuffer || *nSize < length + 1) {
            *nSize = length + 1;
            return winsim::fail(ERROR_BUFFER_OVERFLOW);
        }
        std::memcpy(lpBuffer, name.data(), name.size() * sizeof(wchar_t));
        lpBuffer[length] = L'\0';
        *nSize = length;
        return TRUE;
    });
}
