// The readable report of the current access token.
#pragma once

#include <windows.h>

// Prints user, authentication ID, groups, restricted SIDs and privileges of the current
// token. Throws std::logic_error "Error opening access token" before printing anything when
// no token opens.
void PrintTokenReport();

// Prints the account of `token`'s user (borrowed handle), or nothing if it cannot be read.
void PrintTokenUser(HANDLE token);

// Prints the attribute words of a group (", owner", ", default", ...) with no line break.
void PrintGroupAttributes(DWORD attributes);
