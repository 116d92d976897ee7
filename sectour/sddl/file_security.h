// The file security demonstration: a file's descriptor printed, whether the current user may
// write it, and a fixed descriptor naming the current user applied to it.
#pragma once

#include <windows.h>

#include <string>

// Reads the whole descriptor of `path` (SACL included, so SeSecurityPrivilege must be
// enabled), prints its breakdown, then "1" when the current user may write the file, and
// applies the fixed descriptor that grants the current user read and execute. Returns
// GetNamedSecurityInfoW's status, which is ERROR_SUCCESS whenever it returns. Throws
// logic_error "Could not allocate memory" before printing anything when the descriptor
// cannot be read or copied, and passes on what the breakdown, GetCurrentUserSidString and
// ApplySddlToFile raise.
DWORD ShowFileSecurity(const std::wstring& path);

// Applies the descriptor that `sddl` describes: an existing file gets the parts the text
// holds, an absent one is created with it. Always returns 0. Throws logic_error
// "Security descriptor conversion failure", touching nothing, for a text that is not SDDL.
int ApplySddlToFile(const std::wstring& path, const std::wstring& sddl);

// Writes "1" when the current token is granted exactly `desiredAccess` to an object with
// `descriptor`, "0" when it is granted something else, nothing when it is refused or the
// check fails. Returns 1 when no token could be opened, otherwise 0.
int CheckCurrentUserAccess(PSECURITY_DESCRIPTOR descriptor, DWORD desiredAccess);
