// The calling thread's COM apartment: its model and how often it was entered.
#pragma once

#include <windows.h>
#include <objbase.h>

namespace winsim::com {

enum class Model { None, SingleThreaded, MultiThreaded };

// CoInitializeEx's answer: S_OK for a new apartment, S_FALSE for one more entry into the same
// kind, RPC_E_CHANGED_MODE (not counted) for the other kind.
HRESULT enter_apartment(Model model);
// One CoUninitialize; the apartment goes with the last. False when there was none to leave.
bool leave_apartment();
Model current_model();
int apartment_entries();

// Forgets the calling thread's apartment (a fresh machine).
void reset_apartment();

}  // namespace winsim::com
