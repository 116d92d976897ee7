// VARIANT contents: clearing, copying and converting between the supported types.
#pragma once

#include <oleauto.h>

namespace winsim::com {

bool is_supported_type(VARTYPE vt);
HRESULT clear_variant(VARIANT& v);
// A deep copy: a new BSTR, one more reference on an interface; a VT_BYREF copies the reference.
HRESULT copy_variant(VARIANT& destination, const VARIANT& source);
// `source` as type `vt` into `result` (empty on entry); invariant formats for numbers and
// dates whatever the locale.
HRESULT change_type(VARIANT& result, const VARIANT& source, USHORT flags, VARTYPE vt);

}  // namespace winsim::com
