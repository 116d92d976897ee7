#include "winsim/kernel/api_call.h"

#include "winsim/kernel/faults.h"

#include <windows.h>

namespace winsim {

namespace {
thread_local int depth = 0;
}

ApiCall::ApiCall(std::string_view function) {
    if (depth++ == 0) {
        if (auto error = faults::on_call(function)) fault_ = *error;
    }
}

ApiCall::~ApiCall() { --depth; }

BOOL fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

}  // namespace winsim
