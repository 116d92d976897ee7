// The access that reading or changing the parts of an object's descriptor asks of its handle
// or of its DACL, for every kind of object: files, registry keys, kernel objects.
#pragma once

#include <winsim/api/security.h>

namespace winsim::security {

// READ_CONTROL for the owner, group, DACL and label, ACCESS_SYSTEM_SECURITY for the SACL.
constexpr ACCESS_MASK reading_access(SECURITY_INFORMATION information) {
    ACCESS_MASK access = 0;
    if (information & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                       LABEL_SECURITY_INFORMATION))
        access |= READ_CONTROL;
    if (information & SACL_SECURITY_INFORMATION) access |= ACCESS_SYSTEM_SECURITY;
    return access;
}

// WRITE_OWNER for the owner, group and label, WRITE_DAC for the DACL (and its protection),
// ACCESS_SYSTEM_SECURITY for the SACL (and its protection).
constexpr ACCESS_MASK writing_access(SECURITY_INFORMATION information) {
    ACCESS_MASK access = 0;
    if (information & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION))
        access |= WRITE_OWNER;
    if (information & (DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION |
                       UNPROTECTED_DACL_SECURITY_INFORMATION))
        access |= WRITE_DAC;
    if (information & (SACL_SECURITY_INFORMATION | PROTECTED_SACL_SECURITY_INFORMATION |
                       UNPROTECTED_SACL_SECURITY_INFORMATION))
        access |= ACCESS_SYSTEM_SECURITY;
    return access;
}

}  // namespace winsim::security
