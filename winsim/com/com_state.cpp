#include "winsim/com/com_state.h"

#include "winsim/com/apartment.h"
#include "winsim/com/call_security.h"
#include "winsim/com/error_info.h"
#include "winsim/com/tracker.h"

namespace winsim::com {

void reset() {
    reset_apartment();
    reset_call_security();
    // Its reference goes with the tracker's objects.
    take_error_info();
    reset_tracker();
}

}  // namespace winsim::com
