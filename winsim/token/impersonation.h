// Per-thread impersonation, kept in account from the start of impersonation to the revert.
#pragma once

#include "winsim/token/token.h"

#include <memory>

namespace winsim::token {

// The thread runs as `token` (an impersonation token) until revert; replacing one
// impersonation by another keeps one account entry.
void impersonate(kernel::Thread& thread, std::shared_ptr<Token> token);
// Back to the process's identity; does nothing when the thread does not impersonate.
void revert(kernel::Thread& thread);

}  // namespace winsim::token
