// Switching one named privilege on or off in the current token.
#pragma once

#include <windows.h>

// Enables or disables `privilegeName` in the token that OpenCurrentToken finds for the
// calling thread. Throws std::logic_error when the token cannot be opened ("Error occurred
// opening process token"), the name is unknown ("Error looking up privilege in token") or
// the change is not applied, a token without the privilege included ("Could not enable
// privilege"). The token handle is closed on every path.
void SetPrivilege(LPCWSTR privilegeName, bool enable);
