#include "token/current_token.h"

HANDLE OpenCurrentToken(HANDLE thread, DWORD access) {
    HANDLE token = NULL;
    // Opened as self, so reading the impersonation token is checked against the process's
    // own identity rather than the client's.
    if (OpenThreadToken(thread, access, TRUE, &token)) return token;
    // Whatever the reason (usually ERROR_NO_TOKEN), the process token stands in.
    token = NULL;
    if (OpenProcessToken(GetCurrentProcess(), access, &token)) return token;
    return NULL;
}

namespace {

DWORD RequiredLength(HANDLE token, TOKEN_INFORMATION_CLASS informationClass) {
    DWORD length = 0;
    // Only learns the size; a failure leaves length at 0 and the filling call then fails.
    GetTokenInformation(token, informationClass, NULL, 0, &length);
    return length;
}

}  // namespace

TokenInformation::TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass)
    : buffer_(RequiredLength(token, informationClass)) {
    DWORD length = buffer_.count();
    filled_ = GetTokenInformation(token, informationClass, buffer_.storage(), length, &length) != FALSE;
}

TokenInformation QueryTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass) {
    return TokenInformation(token, informationClass);
}
