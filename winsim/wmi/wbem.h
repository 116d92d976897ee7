// WMI's own COM interfaces (IWbemLocator and what it leads to), over the service the scripting
// objects use.
#pragma once

#include <unknwn.h>

namespace winsim::wmi {

// A new WbemLocator with one reference (the class factory of CLSID_WbemLocator).
IUnknown* make_wbem_locator();

}  // namespace winsim::wmi
