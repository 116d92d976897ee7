// winsim's exported functions for the machine itself (winsim/api/machine.h).
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/kernel/local_memory.h"
#include "winsim/machine/machine.h"
#include "winsim/machine/reset.h"

#include <windows.h>
#include <winsim/api/machine.h>

#include <cerrno>
#include <filesystem>

namespace {

constexpr const char* kProcessLog = "processes.jsonl";
constexpr const char* kAuditLog = "audit.jsonl";

DWORD removal_error(const std::filesystem::filesystem_error& error) {
    const int code = error.code().value();
    return code == EACCES || code == EPERM ? ERROR_ACCESS_DENIED : ERROR_WRITE_FAULT;
}

}  // namespace

WINSIM_FAULTABLE("WinsimResetMachine");
WINSIM_API DWORD WINAPI WinsimResetMachine(void) {
    return winsim::status_call("WinsimResetMachine", [&]() -> DWORD {
        if (!winsim::machine::is_running()) return ERROR_NOT_READY;
        try {
            winsim::machine::reset_to_profile();
        } catch (const std::filesystem::filesystem_error& error) {
            return removal_error(error);
        }
        return ERROR_SUCCESS;
    });
}

WINSIM_FAULTABLE("WinsimDescribeMachine");
WINSIM_API DWORD WINAPI WinsimDescribeMachine(DWORD Part, LPWSTR* Text) {
    return winsim::status_call("WinsimDescribeMachine", [&]() -> DWORD {
        if (!Text) return ERROR_INVALID_PARAMETER;
        *Text = nullptr;
        if (!winsim::machine::is_running()) return ERROR_NOT_READY;
        std::wstring text;
        switch (Part) {
            case WINSIM_MACHINE_OVERVIEW: text = winsim::machine::overview(); break;
            case WINSIM_MACHINE_PROCESS_LOG: text = winsim::machine::log_table(kProcessLog); break;
            case WINSIM_MACHINE_AUDIT_LOG: text = winsim::machine::log_table(kAuditLog); break;
            default: return ERROR_INVALID_PARAMETER;
        }
        wchar_t* block = winsim::local::copy_string(text);
        if (!block) return ERROR_NOT_ENOUGH_MEMORY;
        *Text = block;
        return ERROR_SUCCESS;
    });
}
