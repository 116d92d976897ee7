// Who the program runs as: the current user's SID, Administrators membership, the LocalSystem
// alias, and SIDs printed as account names.
#pragma once

#include <windows.h>

#include <string>

// Converts the alias "SY" to a SID and prints the alias itself. Always returns 0.
// Throws std::logic_error "ConvertStringSidToSid Failed".
int ShowSystemAlias();

// Whether the calling thread's token (or the process token) is a member of BUILTIN\Administrators.
// Throws std::logic_error "Could not create admin SID" or
// "Could not determine if user is an admin".
bool IsCurrentUserAdmin();

// The logged-on user's SID in S-1-... form. Throws std::logic_error
// "Could not retrieve current username", "Could not retrieve SID of current user" or
// "Could not obtain textual form of SID".
std::wstring GetCurrentUserSidString();

// Prints DOMAIN\name (S-1-...) for `sid` (borrowed), with no line break; prints nothing for
// a SID that has no account name, and no SID string when the conversion fails.
void PrintAccount(PSID sid);
