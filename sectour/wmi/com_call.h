// The COM call layer of the WMI lookup: owners for interface references, BSTRs and VARIANTs,
// and _com_error raised for a failed HRESULT and for a call through a null reference.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <comdef.h>

#include <string>

// The thread's error object, if the failed call left one, goes with the failure.
inline void CheckResult(HRESULT result) {
    if (SUCCEEDED(result)) return;
    IErrorInfo* errorInfo = nullptr;
    if (GetErrorInfo(0, &errorInfo) != S_OK) errorInfo = nullptr;
    throw _com_error(result, errorInfo);
}

// The pointer a method is called through; a null one is never called.
template <typename Interface>
Interface* Callee(Interface* pointer) {
    if (pointer == nullptr) throw _com_error(E_POINTER);
    return pointer;
}

// One interface reference, released exactly once when the owner goes or is reset.
template <typename Interface>
class ComRef {
public:
    ComRef() = default;
    ~ComRef() { Reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    Interface* operator->() const { return Callee(pointer_); }
    Interface* get() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

    // For the out-parameter of the call that hands the reference over.
    Interface** Out() {
        Reset();
        return &pointer_;
    }

    void Reset() {
        if (pointer_ != nullptr) {
            Interface* released = pointer_;
            pointer_ = nullptr;
            released->Release();
        }
    }

private:
    Interface* pointer_ = nullptr;
};

// QueryInterface on `source` into `target`. E_NOINTERFACE leaves `target` null and raises
// nothing; any other failure raises.
template <typename Interface>
void QueryInto(IUnknown* source, REFIID iid, ComRef<Interface>& target) {
    void* found = nullptr;
    const HRESULT result = Callee(source)->QueryInterface(iid, &found);
    if (result == E_NOINTERFACE) return;
    CheckResult(result);
    *target.Out() = static_cast<Interface*>(found);
}

// A BSTR made from a literal, freed when the owner goes.
class OwnedBstr {
public:
    explicit OwnedBstr(const OLECHAR* text) : bstr_(SysAllocString(text)) {
        if (bstr_ == nullptr) throw _com_error(E_OUTOFMEMORY);
    }
    ~OwnedBstr() { SysFreeString(bstr_); }
    OwnedBstr(const OwnedBstr&) = delete;
    OwnedBstr& operator=(const OwnedBstr&) = delete;

    BSTR get() const { return bstr_; }

    // Replaces the string with itself followed by `text`.
    void Append(const OLECHAR* text) {
        const UINT length = SysStringLen(bstr_);
        const UINT added = static_cast<UINT>(std::char_traits<OLECHAR>::length(text));
        BSTR joined = SysAllocStringByteLen(nullptr, (length + added) * sizeof(OLECHAR));
        if (joined == nullptr) throw _com_error(E_OUTOFMEMORY);
        std::char_traits<OLECHAR>::copy(joined, bstr_, length);
        std::char_traits<OLECHAR>::copy(joined + length, text, added);
        SysFreeString(bstr_);
        bstr_ = joined;
    }

private:
    BSTR bstr_;
};

// A VARIANT initialised at once and cleared when the owner goes; Clear() is the tested clear.
class OwnedVariant {
public:
    OwnedVariant() { VariantInit(&value_); }
    ~OwnedVariant() { VariantClear(&value_); }
    OwnedVariant(const OwnedVariant&) = delete;
    OwnedVariant& operator=(const OwnedVariant&) = delete;

    VARIANT* get() { return &value_; }
    const VARIANT& operator*() const { return value_; }
    void Clear() { CheckResult(VariantClear(&value_)); }

private:
    VARIANT value_;
};
