#include "token/privilege.h"

#include <stdexcept>

#include "token/current_token.h"
#include "token/scoped_handle.h"

void SetPrivilege(LPCWSTR privilegeName, bool enable) {
    ScopedHandle token(OpenCurrentToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY));
    if (!token) throw std::logic_error("Error occurred opening process token");

    LUID luid{};
    if (!LookupPrivilegeValueW(NULL, privilegeName, &luid))
        throw std::logic_error("Error looking up privilege in token");

    TOKEN_PRIVILEGES change{};
    static_assert(sizeof(change) == 16, "one privilege: a count and one LUID_AND_ATTRIBUTES");
    change.PrivilegeCount = 1;
    change.Privileges[0].Luid = luid;
    change.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;

    // A token that lacks the privilege still "succeeds", with ERROR_NOT_ALL_ASSIGNED; only the
    // last error tells.
    SetLastError(ERROR_SUCCESS);
    const BOOL adjusted = AdjustTokenPrivileges(token.get(), FALSE, &change, sizeof(change), NULL, NULL);
    if (!adjusted || GetLastError() != ERROR_SUCCESS) throw std::logic_error("Could not enable privilege");
}
