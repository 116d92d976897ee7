// What the file functions' adapters share: the caller's token, descriptors and ACLs read
// from caller memory, and the result block of the Get…SecurityInfo functions.
#pragma once

#include "winsim/security/descriptor.h"

#include <winsim/api/security.h>

#include <memory>
#include <optional>

namespace winsim::token {
struct Token;
}

namespace winsim::files {

// The thread's impersonation token, else the process token; empty before a machine boots.
std::shared_ptr<token::Token> caller_token();

// The descriptor of a SECURITY_ATTRIBUTES record (none when the record or its descriptor is
// null); ERROR_INVALID_SECURITY_DESCR for one that cannot be read.
DWORD creator_descriptor(const SECURITY_ATTRIBUTES* attributes,
                         std::optional<security::SecurityDescriptor>& out);

// The modification that Set…SecurityInfo's separate parts describe; a null ACL pointer for a
// named ACL is a null ACL.
DWORD modification_of(SECURITY_INFORMATION information, PSID owner, PSID group, PACL dacl, PACL sacl,
                      security::SecurityDescriptor& out);

// One LocalAlloc block holding the self-relative descriptor, with the part pointers set into
// it for those asked for.
DWORD hand_out(const security::SecurityDescriptor& sd, PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
               PSECURITY_DESCRIPTOR* descriptor);

}  // namespace winsim::files
