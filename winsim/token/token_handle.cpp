#include "winsim/token/token_handle.h"

#include "winsim/security/access_check.h"

namespace winsim::token {

namespace {

DWORD refusal(const Token* token, ACCESS_MASK access, ACCESS_MASK required, TokenUse use) {
    if (!token) return ERROR_INVALID_HANDLE;
    if ((access & required) != required) return ERROR_ACCESS_DENIED;
    if (use != TokenUse::Any && token->type == TokenImpersonation &&
        token->impersonation_level < SecurityIdentification) {
        return ERROR_BAD_IMPERSONATION_LEVEL;
    }
    if (use == TokenUse::Client && token->type != TokenImpersonation) return ERROR_NO_IMPERSONATION_TOKEN;
    return ERROR_SUCCESS;
}

}  // namespace

TokenRef token_from_handle(HANDLE handle, ACCESS_MASK required, TokenUse use) {
    ACCESS_MASK access = 0;
    std::shared_ptr<Token> token;
    const auto pseudo = reinterpret_cast<intptr_t>(handle);
    if (pseudo >= -6 && pseudo <= -4) {
        // The tokens of the current process and thread, for reading only.
        access = TOKEN_QUERY | TOKEN_QUERY_SOURCE;
        if (pseudo != -4) token = impersonation_token(*kernel::current_thread());
        if (!token && pseudo != -5) token = primary_token(*kernel::current_process());
        if (!token) return {nullptr, 0, ERROR_NO_TOKEN};
    } else {
        token = kernel::lookup_as<Token>(handle, &access);
    }
    if (const DWORD error = refusal(token.get(), access, required, use)) return {nullptr, access, error};
    return {std::move(token), access, ERROR_SUCCESS};
}

DWORD open_token(const std::shared_ptr<Token>& token, const Token& identity, ACCESS_MASK desired,
                 HANDLE* handle) {
    const ACCESS_MASK mapped = security::map_generic(desired, token_mapping());
    const auto check = security::check_access(token->descriptor(), identity, mapped, token_mapping());
    if (check.error != ERROR_SUCCESS) return check.error;
    if (!check.granted) return ERROR_ACCESS_DENIED;
    *handle = kernel::insert(token, check.granted_access);
    return ERROR_SUCCESS;
}

}  // namespace winsim::token
