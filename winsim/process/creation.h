// Process creation as the model does it: the image found and checked, the new process and
// its first thread made, and the process recorded in the machine's log. No host program runs.
#pragma once

#include "winsim/token/token.h"

#include <winsim/api/process.h>

#include <memory>

namespace winsim::process {

struct CreateRequest {
    std::shared_ptr<token::Token> token;  // the primary token the process runs with
    const wchar_t* application_name = nullptr;
    wchar_t* command_line = nullptr;  // the caller's buffer, which the search may touch
    DWORD flags = 0;
    const void* environment = nullptr;
    const wchar_t* current_directory = nullptr;
    const STARTUPINFOW* startup = nullptr;
    bool inherit_handles = false;
};

// Flags that cannot both be given.
bool contradictory(DWORD flags);

// Whether the caller may start a process with `token` without SeAssignPrimaryTokenPrivilege:
// it is the caller's own primary token or a duplicate, restricted or filtered form of it.
bool is_assignable(const token::Token& token, const token::Token& caller);

// The image `request` names, after the existence and read and execute checks: ERROR_SUCCESS and
// `image` set, or the error of the last candidate tried.
DWORD find_image(const CreateRequest& request, std::wstring& image);

// Creates the process; ERROR_SUCCESS and `out` filled (handles with all access), or the error.
DWORD create_process(const CreateRequest& request, PROCESS_INFORMATION& out);

}  // namespace winsim::process
