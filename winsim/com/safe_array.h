// Safe arrays in Windows' descriptor layout. Each one winsim makes is accounted and keeps, out
// of the caller's sight, what its descriptor said when it was made: a descriptor the caller
// changed, or one winsim never made, is refused (E_INVALIDARG) before anything is read through it.
#pragma once

#include <oleauto.h>

#include <span>

namespace winsim::com {

// Whether an array may hold elements of type `vt` (a VARIANT's value types and VT_VARIANT).
bool is_array_element_type(VARTYPE vt);
// A new zero-filled array; `bounds` in the order SafeArrayCreate takes them (the first is the
// dimension whose index varies fastest). Null for a type, shape or size it cannot hold, or
// when memory is short.
SAFEARRAY* create_array(VARTYPE vt, std::span<const SAFEARRAYBOUND> bounds);
// Frees the elements (BSTRs freed, interfaces released, VARIANTs cleared) and the array.
HRESULT destroy_array(SAFEARRAY* array);
// A deep copy, as VariantCopy copies each element; null for null.
HRESULT copy_array(SAFEARRAY* array, SAFEARRAY*& copy);
// Whether `array` is a live one of winsim's with its descriptor as made.
bool is_intact_array(SAFEARRAY* array);

HRESULT array_vartype(SAFEARRAY* array, VARTYPE& vt);
HRESULT array_bound(SAFEARRAY* array, UINT dimension, bool upper, LONG& bound);
// 0 for an array that is not intact.
UINT array_dimensions(SAFEARRAY* array);
UINT array_element_size(SAFEARRAY* array);
HRESULT lock_array(SAFEARRAY* array);
HRESULT unlock_array(SAFEARRAY* array);
// `indices` in SafeArrayGetElement's order; the element is copied out to, or in from, `value`.
HRESULT get_element(SAFEARRAY* array, const LONG* indices, void* value);
HRESULT put_element(SAFEARRAY* array, const LONG* indices, void* value);

}  // namespace winsim::com
