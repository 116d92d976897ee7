// The entry guard of every exported function.
#pragma once

#include <winsim/api/types.h>

#include <optional>
#include <string_view>

namespace winsim {

// Only the outermost exported call on a thread is the program's own: calls that winsim makes
// through its exported functions while serving it neither count nor fail.
class ApiCall {
public:
    explicit ApiCall(std::string_view function);
    ~ApiCall();
    ApiCall(const ApiCall&) = delete;
    ApiCall& operator=(const ApiCall&) = delete;

    // The error an injected fault asks this call to fail with.
    std::optional<DWORD> fault() const { return fault_; }

private:
    std::optional<DWORD> fault_;
};

// Sets the last-error code and returns FALSE: the usual failure of a BOOL function.
BOOL fail(DWORD error);

}  // namespace winsim
