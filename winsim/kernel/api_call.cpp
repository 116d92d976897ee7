#include "winsim/kernel/api_call.h"

#include "winsim/kernel/faults.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <new>
#include <string>

namespace winsim {

namespace {

// Whether the exception in flight is an allocation failure; anything else is reported.
bool out_of_memory(std::string_view function) noexcept {
    const char* what = "an exception that is not a std::exception";
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return true;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {}
    // One write, so that lines from several threads do not interleave.
    char line[512];
    std::snprintf(line, sizeof line, "winsim: %.*s failed inside winsim: %s\n",
                  static_cast<int>(function.size()), function.data(), what);
    std::fputs(line, stderr);
    return false;
}

}  // namespace

BOOL fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

namespace detail {

void report_unbooted_call(std::string_view function) noexcept {
    static std::atomic<bool> reported{false};
    if (reported.exchange(true)) return;
    char line[512];
    std::snprintf(line, sizeof line,
                  "winsim: %.*s failed with error 1008 (ERROR_NO_TOKEN) because no machine has booted: "
                  "the program was not started through winsim's entry (define wmain, not main, and "
                  "link winsim_main; a test creates a winsim::testing::Machine first)\n",
                  static_cast<int>(function.size()), function.data());
    std::fputs(line, stderr);
}

DWORD error_of_exception(std::string_view function) noexcept {
    return out_of_memory(function) ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INTERNAL_ERROR;
}

HRESULT hresult_of_exception(std::string_view function) noexcept {
    return out_of_memory(function) ? E_OUTOFMEMORY : E_UNEXPECTED;
}

}  // namespace detail

}  // namespace winsim
