#include "winsim/token/token_handle.h"

#include "winsim/security/access_check.h"

namespace winsim::token {

TokenRef token_from_handle(HANDLE handle, ACCESS_MASK required, TokenUse use) {
    TokenRef ref;
    ref.token = kernel::lookup_as<Token>(handle, &ref.access);
    if (!ref.token) {
        ref.error = ERROR_INVALID_HANDLE;
    } else if ((ref.access & required) != required) {
        ref.error = ERROR_ACCESS_DENIED;
    } else if (use != TokenUse::Any && ref.token->type == TokenImpersonation &&
               ref.token->impersonation_level < SecurityIdentification) {
        ref.error = ERROR_BAD_IMPERSONATION_LEVEL;
    } else if (use == TokenUse::Client && ref.token->type != TokenImpersonation) {
        ref.error = ERROR_NO_IMPERSONATION_TOKEN;
    }
    if (ref.error) ref.token.reset();
    return ref;
}

DWORD open_token(const std::shared_ptr<Token>& token, const Token& identity, ACCESS_MASK desired,
                 HANDLE* handle) {
    const ACCESS_MASK mapped = security::map_generic(desired, token_mapping());
    const auto check = security::check_access(token->security, identity, mapped, token_mapping());
    if (check.error != ERROR_SUCCESS) return check.error;
    if (!check.granted) return ERROR_ACCESS_DENIED;
    *handle = kernel::insert(token, check.granted_access);
    return ERROR_SUCCESS;
}

}  // namespace winsim::token
