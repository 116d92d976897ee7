#include "winsim/com/dispatch_arguments.h"

#include "winsim/com/bstr.h"
#include "winsim/com/variant.h"

#include <cwctype>

namespace winsim::com {

DISPID find_member(std::span<const Member> members, const OLECHAR* name) {
    if (!name) return DISPID_UNKNOWN;
    const std::wstring_view wanted(name);
    for (const Member& m : members) {
        const std::wstring_view candidate(m.name);
        if (candidate.size() != wanted.size()) continue;
        bool same = true;
        for (std::size_t i = 0; same && i < wanted.size(); ++i)
            same = std::towlower(candidate[i]) == std::towlower(wanted[i]);
        if (same) return m.id;
    }
    return DISPID_UNKNOWN;
}

bool Arguments::given(std::size_t i) const {
    if (i >= count()) return false;
    // Invoke receives its arguments last first.
    const VARIANT& v = params_->rgvarg[count() - 1 - i];
    return !(v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND);
}

bool Arguments::value(std::size_t i, VARIANT& out) const {
    const VARIANT& v = params_->rgvarg[count() - 1 - i];
    VariantInit(&out);
    if (!(v.vt & VT_BYREF)) {
        out = v;
        return true;
    }
    if (!v.byref) return false;
    switch (v.vt & ~VT_BYREF) {
    case VT_VARIANT: out = *v.pvarVal; return !(out.vt & VT_BYREF);
    case VT_BSTR:
        out.vt = VT_BSTR;
        out.bstrVal = *v.pbstrVal;
        return true;
    case VT_I4:
        out.vt = VT_I4;
        out.lVal = *v.plVal;
        return true;
    case VT_I2:
        out.vt = VT_I2;
        out.iVal = *v.piVal;
        return true;
    case VT_BOOL:
        out.vt = VT_BOOL;
        out.boolVal = *v.pboolVal;
        return true;
    case VT_R8:
        out.vt = VT_R8;
        out.dblVal = *v.pdblVal;
        return true;
    default: return false;
    }
}

HRESULT Arguments::text(std::size_t i, std::optional<std::wstring>& out) const {
    out.reset();
    if (!given(i)) return S_OK;
    VARIANT v, converted;
    if (!value(i, v)) return DISP_E_TYPEMISMATCH;
    VariantInit(&converted);
    // The borrowed value is only read; the converted copy is ours.
    if (FAILED(change_type(converted, v, 0, VT_BSTR))) return DISP_E_TYPEMISMATCH;
    out.emplace(converted.bstrVal ? converted.bstrVal : L"",
                converted.bstrVal ? SysStringLen(converted.bstrVal) : 0);
    clear_variant(converted);
    return S_OK;
}

HRESULT Arguments::number(std::size_t i, LONG fallback, LONG& out) const {
    out = fallback;
    if (!given(i)) return S_OK;
    VARIANT v, converted;
    if (!value(i, v)) return DISP_E_TYPEMISMATCH;
    VariantInit(&converted);
    if (const HRESULT hr = change_type(converted, v, 0, VT_I4); FAILED(hr))
        return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
    out = converted.lVal;
    return S_OK;
}

HRESULT Arguments::check(std::size_t required, std::size_t most) const {
    if (count() > most) return DISP_E_BADPARAMCOUNT;
    for (std::size_t i = 0; i < required; ++i)
        if (!given(i)) return DISP_E_PARAMNOTFOUND;
    return S_OK;
}

ArgumentText::ArgumentText(const std::optional<std::wstring>& text) {
    if (!text) return;
    bstr_ = allocate_bstr(*text);
    failed_ = bstr_ == nullptr;
}

ArgumentText::~ArgumentText() {
    if (bstr_) free_bstr(bstr_);
}

}  // namespace winsim::com
