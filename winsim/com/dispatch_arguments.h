// The arguments of an IDispatch::Invoke call, in their declared order, read as a script
// engine hands them: by value or by reference, an optional one left out as
// DISP_E_PARAMNOTFOUND.
#pragma once

#include <oleauto.h>

#include <optional>
#include <span>
#include <string>

namespace winsim::com {

struct Member {
    const wchar_t* name;
    DISPID id;
};

// The DISPID of `name` among `members`, ignoring case; DISPID_UNKNOWN when none.
DISPID find_member(std::span<const Member> members, const OLECHAR* name);

class Arguments {
public:
    explicit Arguments(const DISPPARAMS* params) : params_(params) {}

    std::size_t count() const { return params_ ? params_->cArgs : 0; }
    bool given(std::size_t i) const;

    // Argument `i` as text; nothing when left out. DISP_E_TYPEMISMATCH when it is no text.
    HRESULT text(std::size_t i, std::optional<std::wstring>& out) const;
    // Argument `i` as a number; `fallback` when left out.
    HRESULT number(std::size_t i, LONG fallback, LONG& out) const;

    // DISP_E_BADPARAMCOUNT for more arguments than `most`, DISP_E_PARAMNOTFOUND when one of
    // the first `required` is left out.
    HRESULT check(std::size_t required, std::size_t most) const;

private:
    // The value behind argument `i`, by reference or not; false for a type it cannot read.
    bool value(std::size_t i, VARIANT& out) const;
    const DISPPARAMS* params_;
};

// A BSTR for one call made from an argument; null when the argument was left out.
class ArgumentText {
public:
    explicit ArgumentText(const std::optional<std::wstring>& text);
    ~ArgumentText();
    ArgumentText(const ArgumentText&) = delete;
    ArgumentText& operator=(const ArgumentText&) = delete;
    operator BSTR() const { return bstr_; }
    bool failed() const { return failed_; }

private:
    BSTR bstr_ = nullptr;
    bool failed_ = false;
};

}  // namespace winsim::com
