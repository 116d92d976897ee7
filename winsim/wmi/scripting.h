// The WMI scripting objects: SWbemLocator and what it leads to.
#pragma once

#include <unknwn.h>

namespace winsim::wmi {

// A new SWbemLocator with one reference (the class factory of CLSID_SWbemLocator).
IUnknown* make_locator();

}  // namespace winsim::wmi
