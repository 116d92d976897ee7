// The account name of a SID as WMI knows it.
#pragma once

#include <windows.h>

#include <string>

// Sets `name` to the Name of the first Win32_UserAccount whose SID is `user`'s SID, and
// leaves it as it was when none matches. COM must be initialised on the calling thread; the
// caller uninitialises it after a normal return.
// Throws std::logic_error "The Sid is bad." (no WMI call made) or "Wmi Error occurred"; after
// either COM has been uninitialised once.
void GetWmiAccountName(const SID_AND_ATTRIBUTES& user, std::wstring& name);
