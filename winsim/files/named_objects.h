// The objects other than files that Get/SetNamedSecurityInfoW and Get/SetSecurityInfo reach
// (registry keys):
// their area stands beside this one, so it is installed from above, at boot, and files
// includes nothing of it.
#pragma once

#include "winsim/security/descriptor.h"
#include "winsim/token/token.h"

#include <winsim/api/registry.h>

#include <string_view>

namespace winsim::files {

struct NamedObjectKind {
    DWORD (*get)(std::wstring_view name, SECURITY_INFORMATION information, const token::Token& caller,
                 security::SecurityDescriptor& out) = nullptr;
    DWORD (*set)(std::wstring_view name, SECURITY_INFORMATION information,
                 const security::SecurityDescriptor& modification, const token::Token& caller) = nullptr;
    // Get/SetSecurityInfo through a key's handle, whose access decides.
    DWORD (*get_by_handle)
    (HKEY key, SECURITY_INFORMATION information, security::SecurityDescriptor& out) = nullptr;
    DWORD (*set_by_handle)
    (HKEY key, SECURITY_INFORMATION information, const security::SecurityDescriptor& modification) = nullptr;
};

// SE_REGISTRY_KEY's names and handles; an empty kind (the default) takes it away, and the functions then
// answer ERROR_INVALID_PARAMETER for such names as for any kind they do not know.
void install_registry_keys(NamedObjectKind kind);

}  // namespace winsim::files
