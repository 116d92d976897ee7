#include "winsim/com/error_info.h"

namespace winsim::com {

namespace {
thread_local IErrorInfo* current = nullptr;
}

void set_error_info(IErrorInfo* info) {
    if (info) info->AddRef();
    IErrorInfo* previous = current;
    current = info;
    if (previous) previous->Release();
}

IErrorInfo* take_error_info() {
    IErrorInfo* info = current;
    current = nullptr;
    return info;
}

}  // namespace winsim::com
