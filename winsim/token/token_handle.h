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

// The token behind `handle` when the handle grants every right of `required`:
// ERROR_INVALID_HANDLE for a handle that is not an open token, ERROR_ACCESS_DENIED for one
// opened without them.
TokenRef token_from_handle(HANDLE handle, ACCESS_MASK required);

// A new handle to `token` after the access check of `identity` against the token's own
// descriptor (generic rights mapped through the token mapping; MAXIMUM_ALLOWED allowed).
// ERROR_SUCCESS and `*handle` set, or the error.
DWORD open_token(const std::shared_ptr<Token>& token, const Token& identity, ACCESS_MASK desired,
                 HANDLE* handle);

}  // namespace winsim::token
