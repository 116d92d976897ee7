// Token handles: what an open handle grants, and opening a token through its own descriptor.
#pragma once

#include "winsim/token/token.h"

#include <memory>

namespace winsim::token {

struct TokenRef {
    std::shared_ptr<Token> token;  // null when `error` is set
    ACCESS_MASK access = 0;        // what the handle grants
    DWORD error = ERROR_SUCCESS;
};

// What a caller needs the token for, beyond the rights of its handle.
enum class TokenUse {
    Any,
    // Its identity is read: an impersonation token must be at identification level or above.
    Identity,
    // The client of an access check: an impersonation token at identification level or above.
    Client,
};

// The one way from a handle to its token: the token when the handle grants every right of
// `required` and the token suits `use`. The errors, in the order they are tried:
// ERROR_INVALID_HANDLE for a handle that is not an open token, ERROR_ACCESS_DENIED for one
// opened without the rights, ERROR_BAD_IMPERSONATION_LEVEL for an impersonation token below
// identification level, ERROR_NO_IMPERSONATION_TOKEN for a client that is a primary token.
TokenRef token_from_handle(HANDLE handle, ACCESS_MASK required, TokenUse use = TokenUse::Any);

// A new handle to `token` after the access check of `identity` against the token's own
// descriptor (generic rights mapped through the token mapping; MAXIMUM_ALLOWED allowed).
// ERROR_SUCCESS and `*handle` set, or the error.
DWORD open_token(const std::shared_ptr<Token>& token, const Token& identity, ACCESS_MASK desired,
                 HANDLE* handle);

}  // namespace winsim::token
