// What the file functions' adapters share: the caller's token, descriptors and ACLs read
// from caller memory, and the result block of the Get…SecurityInfo functions.
#pragma once

#include "winsim/kernel/api_call.h"
#include "winsim/kernel/result.h"
#include "winsim/security/descriptor.h"
#include "winsim/token/token.h"

#include <winsim/api/security.h>

#include <optional>
#include <string_view>

namespace winsim::files {

// A BOOL adapter whose body answers with the model's refusal or ERROR_SUCCESS: a refusal becomes
// the last-error code, in the shared entry helper.
template <class Body>
BOOL guarded(std::string_view function, Body body) {
    return winsim::api_call(function, FALSE, [&]() -> BOOL {
        const DWORD error = body();
        return error ? fail(error) : TRUE;
    });
}

// Whom the caller acts as on files and folders, or why it cannot act (ERROR_NO_TOKEN before
// a machine boots, ERROR_BAD_IMPERSONATION_LEVEL for a client at identification level or below).
token::ActingIdentity caller_token();

// The descriptor of a SECURITY_ATTRIBUTES record (none when the record or its descriptor is
// null); ERROR_INVALID_SECURITY_DESCR for one that cannot be read.
Result<std::optional<security::SecurityDescriptor>> creator_descriptor(const SECURITY_ATTRIBUTES* attributes);

// The modification that Set…SecurityInfo's separate parts describe; a null ACL pointer for a
// named ACL is a null ACL.
Result<security::SecurityDescriptor> modification_of(SECURITY_INFORMATION information, PSID owner, PSID group,
                                                     PACL dacl, PACL sacl);

// One LocalAlloc block holding the self-relative descriptor, with the part pointers set into
// it for those asked for.
DWORD hand_out(const security::SecurityDescriptor& sd, PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
               PSECURITY_DESCRIPTOR* descriptor);

}  // namespace winsim::files
