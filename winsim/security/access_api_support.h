// Argument checks the access-check, audit and private-security functions share.
#pragma once

#include "winsim/security/descriptor.h"

#include <memory>
#include <optional>
#include <vector>

namespace winsim::token {
struct Token;
}

namespace winsim::security {

// The bytes a PRIVILEGE_SET of `count` entries takes; never less than sizeof(PRIVILEGE_SET).
DWORD privilege_set_length(std::size_t count);
// Writes the set into a buffer already known to hold privilege_set_length(size) bytes.
void write_privilege_set(const std::vector<LUID_AND_ATTRIBUTES>& privileges, PPRIVILEGE_SET out);

// The token an access check is made for: an impersonation token opened with TOKEN_QUERY.
// Empty, with `error` set, otherwise.
std::shared_ptr<token::Token> client_token(HANDLE handle, DWORD& error);

// A token whose identity is read (either type, at identification level or above), opened
// with TOKEN_QUERY. Empty, with `error` set, otherwise.
std::shared_ptr<token::Token> querying_token(HANDLE handle, DWORD& error);

// The descriptor behind a caller's pointer, which must have an owner and a group.
std::optional<SecurityDescriptor> checked_descriptor(PSECURITY_DESCRIPTOR pointer, DWORD& error);

}  // namespace winsim::security
