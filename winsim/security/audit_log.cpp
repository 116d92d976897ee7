#include "winsim/security/audit_log.h"

#include "winsim/machine/machine.h"
#include "winsim/machine/utf8.h"

#include <cstdio>
#include <fstream>

namespace winsim::security {

namespace {

std::string json_string(std::wstring_view text) {
    const std::string utf8 = machine::narrow(text);
    std::string out = "\"";
    for (unsigned char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string hex(ACCESS_MASK mask) {
    char text[16];
    std::snprintf(text, sizeof text, "\"0x%x\"", static_cast<unsigned>(mask));
    return text;
}

}  // namespace

std::string audit_line(const AuditEvent& e) {
    std::string line = "{\"event\":" + json_string(std::wstring(e.event.begin(), e.event.end())) +
                       ",\"subsystem\":" + json_string(e.subsystem) +
                       ",\"handle_id\":" + std::to_string(e.handle_id);
    if (e.event == "access") {
        line += ",\"object_type\":" + json_string(e.object_type) +
                ",\"object_name\":" + json_string(e.object_name) + ",\"user\":" + json_string(e.user) +
                ",\"desired\":" + hex(e.desired) + ",\"granted\":" + hex(e.granted) +
                ",\"success\":" + (e.success ? "true" : "false");
    }
    return line + "}";
}

bool record_audit(const AuditEvent& event) {
    if (!machine::is_running()) return true;
    const auto logs = machine::directory() / "logs";
    std::ofstream out(logs / "audit.jsonl", std::ios::binary | std::ios::app);
    out << audit_line(event) << '\n';
    return static_cast<bool>(out.flush());
}

}  // namespace winsim::security
