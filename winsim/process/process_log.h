// The machine's process log: one JSON object a line in logs/processes.jsonl for every process
// created, with what its token held.
#pragma once

#include "winsim/kernel/json_log.h"
#include "winsim/token/token.h"

#include <optional>
#include <string>
#include <vector>

namespace winsim::process {

struct ProcessRecord {
    DWORD process_id = 0;
    DWORD thread_id = 0;
    DWORD parent_process_id = 0;
    std::wstring image;
    std::optional<std::wstring> application_name;
    std::wstring command_line;
    DWORD creation_flags = 0;
    std::wstring desktop;
    std::optional<std::wstring> current_directory;
    std::optional<std::vector<std::wstring>> environment;  // none: the creator's
    bool inherit_handles = false;
    std::shared_ptr<const token::Token> token;
};

logs::Record process_record(const ProcessRecord& process);

// The token as the log shows it: user, groups (deny-only visible), restricting SIDs,
// privileges, integrity level and whether it is restricted.
logs::Record token_record(const token::Token& token);

// Appends the process's line; false when it could not be written.
bool record_process(const ProcessRecord& process);

}  // namespace winsim::process
