// The classes CoCreateInstance can make: a class identifier and the factory of its objects.
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace winsim::com {

// A new object with one reference, as its IUnknown; nullptr when it cannot be made.
using Factory = IUnknown* (*)();

// Registers (or replaces) the class `clsid`.
void register_class(const CLSID& clsid, Factory factory);
void unregister_class(const CLSID& clsid);
Factory find_class(const CLSID& clsid);

}  // namespace winsim::com
