// The words that name the attribute bits of privileges in the token report.
#pragma once

#include <windows.h>

// Prints "default ", "enabled, ", "removed, ", "used for access, " for the bits set, in that order.
void PrintPrivilegeAttributes(DWORD attributes);
