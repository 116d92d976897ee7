// Clearing COM's state for a fresh machine.
#pragma once

namespace winsim::com {

// Forgets the calling thread's apartment and error object and frees every object.
void reset();

}  // namespace winsim::com
