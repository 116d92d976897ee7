// Per-thread impersonation, kept in account from the start of impersonation to the revert.
#pragma once

#include "winsim/token/token.h"

#include <memory>

namespace winsim::token {

// The thread runs as `token` (an impersonation token) until revert; replacing one
// impersonation by another keeps one account entry.
void impersonate(kernel::Thread& thread, std::shared_ptr<Token> token);
// The token a thread of `caller` (its process's primary token) takes on to impersonate
// `client`: `client` itself when the caller may act as it, else a copy at identification
// level, as Windows gives when none of its rules allows more: the level asked is below
// impersonation, the caller holds SeImpersonatePrivilege enabled, or the client is the
// caller's own user at no higher integrity (so a filtered administrator cannot act as its
// elevated half).
std::shared_ptr<Token> client_for(const Token& caller, std::shared_ptr<Token> client);

// Back to the process's identity; does nothing when the thread does not impersonate.
void revert(kernel::Thread& thread);

}  // namespace winsim::token
