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

#include <winsim/api/errors.h>
#include <winsim/api/kernel.h>
#include <winsim/api/types.h>

#include <atomic>
#include <optional>
#include <string_view>
#include <type_traits>

namespace winsim {

namespace detail {
// How many exported calls the thread is inside.
inline thread_local int call_depth = 0;
// Whether a machine has begun to boot in this process.
inline std::atomic<bool> machine_booted{false};
// Once a process, on standard error: `function` failed with ERROR_NO_TOKEN because the program
// was never started through winsim's entry, which a failing call alone would not tell.
void report_unbooted_call(std::string_view function) noexcept;
}  // namespace detail

// Said by the machine as it starts to boot.
inline void note_machine_boot() noexcept { detail::machine_booted.store(true, std::memory_order_relaxed); }

// Only the outermost exported call on a thread is the program's own: calls that winsim makes
// through its exported functions while serving it neither count nor fail.
class ApiCall {
public:
    // `site` remembers the function's counter between calls from the same place.
    ApiCall(std::string_view function, faults::CallSite& site) : function_(function) {
        if (detail::call_depth++ != 0) return;
        outermost_ = true;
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

    // Called with whether the call failed with ERROR_NO_TOKEN.
    void ended(bool without_token) const noexcept {
        if (without_token && outermost_ && !detail::machine_booted.load(std::memory_order_relaxed))
            detail::report_unbooted_call(function_);
    }

private:
    std::string_view function_;
    bool outermost_ = false;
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
        auto result = body();
        call.ended(result == failure && ::GetLastError() == ERROR_NO_TOKEN);
        return result;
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
        const DWORD status = body();
        call.ended(status == ERROR_NO_TOKEN);
        return status;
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
        const HRESULT hr = body();
        call.ended(hr == HRESULT_FROM_WIN32(ERROR_NO_TOKEN));
        return hr;
    } catch (...) {
        return detail::hresult_of_exception(function);
    }
}

}  // namespace winsim
