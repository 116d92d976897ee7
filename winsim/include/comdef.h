// The compiler's COM support: _com_error, the exception that carries a failed HRESULT.
#pragma once

#include <oleauto.h>

class _com_error {
public:
    _com_error(HRESULT hr, IErrorInfo* perrinfo = NULL, bool fAddRef = false) noexcept
        : hresult_(hr), errorInfo_(perrinfo) {
        if (errorInfo_ && fAddRef) errorInfo_->AddRef();
    }
    _com_error(const _com_error& that) noexcept : hresult_(that.hresult_), errorInfo_(that.errorInfo_) {
        if (errorInfo_) errorInfo_->AddRef();
    }
    _com_error& operator=(const _com_error& that) noexcept {
        if (this != &that) {
            if (that.errorInfo_) that.errorInfo_->AddRef();
            if (errorInfo_) errorInfo_->Release();
            hresult_ = that.hresult_;
            errorInfo_ = that.errorInfo_;
        }
        return *this;
    }
    virtual ~_com_error() {
        if (errorInfo_) errorInfo_->Release();
    }

    HRESULT Error() const noexcept { return hresult_; }
    WORD WCode() const noexcept { return HRESULTToWCode(hresult_); }
    // The error object handed in, AddRef'ed for the caller.
    IErrorInfo* ErrorInfo() const noexcept {
        if (errorInfo_) errorInfo_->AddRef();
        return errorInfo_;
    }

    static HRESULT WCodeToHRESULT(WORD wCode) noexcept {
        return wCode >= 0xFE00 ? (HRESULT)0x8004FFFFL : (HRESULT)(0x80040200L + wCode);
    }
    static WORD HRESULTToWCode(HRESULT hr) noexcept {
        return (hr >= (HRESULT)0x80040200L && hr <= (HRESULT)0x8004FFFFL) ? (WORD)(hr - (HRESULT)0x80040200L)
                                                                          : 0;
    }

private:
    HRESULT hresult_;
    IErrorInfo* errorInfo_;
};
