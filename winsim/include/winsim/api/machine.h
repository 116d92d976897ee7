// winsim's own exported functions for the emulated machine itself, for what no Windows function
// does: putting the machine back to its profile, and describing it. Programs that want them
// include this header beside <windows.h>; on Windows they do not exist.
#pragma once

#include <windows.h>

// What WinsimDescribeMachine describes.
#define WINSIM_MACHINE_OVERVIEW 0
#define WINSIM_MACHINE_PROCESS_LOG 1
#define WINSIM_MACHINE_AUDIT_LOG 2

// Lays the machine's drives, descriptors and logs out again from its profile, as a first run
// would; what the drives held is gone. ERROR_SUCCESS, or a Win32 error code (nothing changed
// when the profile cannot be laid out).
WINSIM_API DWORD WINAPI WinsimResetMachine(void);

// The part named, as readable text (lines ending in '\n') in a block to free with LocalFree.
// ERROR_SUCCESS, or a Win32 error code.
WINSIM_API DWORD WINAPI WinsimDescribeMachine(DWORD Part, LPWSTR* Text);
