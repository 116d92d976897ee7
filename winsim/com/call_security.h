// The process's COM call security: set once, by CoInitializeSecurity or by the first
// connection to another process's object, which sets the defaults.
#pragma once

namespace winsim::com {

// True for the call that sets it; false once it was set.
bool settle_call_security();
// Forgets it (a fresh machine).
void reset_call_security();

}  // namespace winsim::com
