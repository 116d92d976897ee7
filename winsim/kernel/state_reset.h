// State outside the kernel that a fresh machine must not inherit (COM apartments, Safer
// levels, …): each area registers how to clear its own, and the test fixture clears them all.
#pragma once

namespace winsim::kernel {

// Registers `clear`; usually from a static initializer of the area that keeps the state:
//   static const bool registered = (winsim::kernel::on_reset(&clear_apartments), true);
void on_reset(void (*clear)());

// Calls every registered function, in the order they were registered.
void reset_registered_state();

}  // namespace winsim::kernel
