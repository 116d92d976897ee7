// The calling thread's error object (SetErrorInfo/GetErrorInfo).
#pragma once

#include <oaidl.h>

namespace winsim::com {

// Holds a reference to `info` (may be null), releasing the one held before.
void set_error_info(IErrorInfo* info);
// The held object, handed over with its reference; nullptr when none.
IErrorInfo* take_error_info();

}  // namespace winsim::com
