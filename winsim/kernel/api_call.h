// The entry of every exported function: the injected fault, the call depth, and the C++
// exceptions that must never cross into the program's C code.
//
//   WINSIM_API BOOL WINAPI CloseHandle(HANDLE hObject) {
//       return winsim::api_call("CloseHandle", FALSE, [&]() -> BOOL {
//           ...  // the body, free to use the model's C++ types and to throw
//       });
//   }
#pragma once

#include "winsim/kernel/faults.h"

#include <winsim/api/kernel.h>
#include <winsim/api/types.h>

#include <optional>
#include <string_view>
#include <type_traits>

namespace winsim {

namespace detail {
// How many exported calls the thread is inside.
inline thread_local int call_depth = 0;
}  // namespace detail

// Only the outermost exported call on a thread is the program's own: calls that winsim makes
// through its exported functions while serving it neither count nor fail.
class ApiCall {
public:
    // `site` remembers the function's counter between calls from the same place.
    ApiCall(std::string_view function, faults::CallSite& site) {
        if (detail::call_depth++ != 0) return;
        try {
            fault_ = faults::on_call(function, site);
        } catch (...) {
            --detail::call_depth;
            throw;
        }
    }
    ~ApiCall() { --detail::call_depth; }
    ApiCall(const ApiCall&) = delete;
    ApiCall& operator=(const ApiCall&) = delete;

    // The error an injected fault asks this call to fail with.
    std::optional<DWORD> fault() const { return fault_; }

private:
    std::optional<DWORD> fault_;
};

// Sets the last-error code and returns FALSE: the usual failure of a BOOL function.
BOOL fail(DWORD error);

namespace detail {
// Inside a catch block: the last-error code for the exception in flight. An allocation
// failure is ERROR_NOT_ENOUGH_MEMORY; anything else is a fault in winsim, reported on standard
// error as one "winsim: ..." line and answered with ERROR_INTERNAL_ERROR.
DWORD error_of_exception(std::string_view function) noexcept;
// The same as an HRESULT: E_OUTOFMEMORY or E_UNEXPECTED.
HRESULT hresult_of_exception(std::string_view function) noexcept;
}  // namespace detail

// In each of these, the static call site is one per adapter: every body is a lambda of its own
// type, and so its own instantiation.

// Runs the body of `function`, a function that fails by returning `failure` and setting the last
// error: an injected fault fails it before the body runs, and an exception from the body fails it
// with Windows' code for it.
template <class Body>
std::invoke_result_t<Body&> api_call(std::string_view function, std::invoke_result_t<Body&> failure,
                                     Body&& body) noexcept {
    try {
        static faults::CallSite site{nullptr};
        ApiCall call(function, site);
        if (auto error = call.fault()) {
            ::SetLastError(*error);
            return failure;
        }
        return body();
    } catch (...) {
        ::SetLastError(detail::error_of_exception(function));
        return failure;
    }
}

// Runs the body of `function`, a function Windows gives no way to fail (void, or a value that
// is always meaningful): the call counts, but a fault cannot fail it. Should the body throw
// anyway, the diagnostic is written and the result is a value-initialised one.
template <class Body>
std::invoke_result_t<Body&> api_call(std::string_view function, Body&& body) noexcept {
    try {
        static faults::CallSite site{nullptr};
        ApiCall call(function, site);
        return body();
    } catch (...) {
        ::SetLastError(detail::error_of_exception(function));
        return std::invoke_result_t<Body&>();
    }
}

// Runs the body of `function`, a function that answers with its Win32 error code
// (GetNamedSecurityInfoW and its kind): an injected fault's code is the answer, and an
// exception becomes ERROR_NOT_ENOUGH_MEMORY or ERROR_INTERNAL_ERROR.
template <class Body>
DWORD status_call(std::string_view function, Body&& body) noexcept {
    try {
        static faults::CallSite site{nullptr};
        ApiCall call(function, site);
        if (auto error = call.fault()) return *error;
        return body();
    } catch (...) {
        return detail::error_of_exception(function);
    }
}

// Runs the body of `function`, a COM method or other function answering with an HRESULT: an
// injected fault's code is the answer, and an exception becomes E_OUTOFMEMORY or E_UNEXPECTED.
template <class Body>
HRESULT com_call(std::string_view function, Body&& body) noexcept {
    try {
        static faults::CallSite site{nullptr};
        ApiCall call(function, site);
        if (auto error = call.fault()) return static_cast<HRESULT>(*error);
        return body();
    } catch (...) {
        return detail::hresult_of_exception(function);
    }
}

}  // namespace winsim
