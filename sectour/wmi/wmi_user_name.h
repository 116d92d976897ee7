// The name of the current token's user as WMI knows it.
#pragma once

// Writes the name, with nothing around it, to the console; nothing when WMI knows no such
// account. Throws std::logic_error "Could not open access token", "Could not retrieve user
// from token", or what GetWmiAccountName throws.
void PrintWmiUserName();
