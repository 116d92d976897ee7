// The machine's audit log: one JSON object a line in <machine directory>/logs/audit.jsonl.
#pragma once

#include <winsim/api/security.h>

#include <cstdint>
#include <string>

namespace winsim::security {

struct AuditEvent {
    std::string event;  // "access" or "close"
    std::wstring subsystem;
    std::uintptr_t handle_id = 0;
    // Access events only:
    std::wstring object_type;
    std::wstring object_name;
    std::wstring user;  // the SID string of the client
    ACCESS_MASK desired = 0;
    ACCESS_MASK granted = 0;
    bool success = false;
};

// The event's line, without the line end.
std::string audit_line(const AuditEvent& event);

// Appends the event to the running machine's log; false when it could not be written. With
// no machine running there is no log, and nothing is written.
bool record_audit(const AuditEvent& event);

}  // namespace winsim::security
