// OLE: running an object.
#pragma once

#include <objbase.h>
#include <oleauto.h>

WINSIM_API HRESULT WINAPI OleRun(LPUNKNOWN pUnknown);
