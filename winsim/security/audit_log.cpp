#include "winsim/security/audit_log.h"

#include "winsim/kernel/json_log.h"

namespace winsim::security {

namespace {

logs::Record audit_record(const AuditEvent& e) {
    logs::Record record;
    record["event"] = e.event;
    record["subsystem"] = logs::text(e.subsystem);
    record["handle_id"] = e.handle_id;
    if (e.event == "access") {
        record["object_type"] = logs::text(e.object_type);
        record["object_name"] = logs::text(e.object_name);
        record["user"] = logs::text(e.user);
        record["desired"] = logs::hex(e.desired);
        record["granted"] = logs::hex(e.granted);
        record["success"] = e.success;
    }
    return record;
}

}  // namespace

std::string audit_line(const AuditEvent& event) { return logs::line(audit_record(event)); }

bool record_audit(const AuditEvent& event) { return logs::append("audit.jsonl", audit_record(event)); }

}  // namespace winsim::security
