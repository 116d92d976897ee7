#include "winsim/process/process_log.h"

#include "winsim/lsa/accounts.h"
#include "winsim/lsa/privileges.h"
#include "winsim/token/restricted_token.h"

#include <winsim/api/process.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace winsim::process {

namespace {

// UTC with milliseconds, e.g. 2024-05-01T12:00:00.250Z.
std::string now() {
    const auto time = std::chrono::system_clock::now();
    const auto seconds = std::chrono::system_clock::to_time_t(time);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char out[40];
    std::snprintf(out, sizeof out, "%s.%03dZ", text, static_cast<int>(millis));
    return out;
}

logs::Record optional_text(const std::optional<std::wstring>& text) {
    return text ? logs::Record(logs::text(*text)) : logs::Record(nullptr);
}

logs::Record account(const security::Sid& sid, DWORD attributes) {
    logs::Record record;
    record["sid"] = logs::text(sid.str());
    const auto found = lsa::lookup_sid(sid);
    if (found) {
        record["name"] =
            logs::text(found->domain.empty() ? found->name : found->domain + L"\\" + found->name);
    } else {
        record["name"] = nullptr;
    }
    record["attributes"] = logs::hex(attributes);
    record["deny_only"] = (attributes & SE_GROUP_USE_FOR_DENY_ONLY) != 0;
    return record;
}

std::string console(DWORD flags) {
    if (flags & CREATE_NEW_CONSOLE) return "new";
    if (flags & DETACHED_PROCESS) return "none";
    return "inherited";
}

}  // namespace

logs::Record token_record(const token::Token& shared) {
    // Another thread may be changing the token's privileges.
    const auto copy = token::snapshot(shared);
    const token::Token& token = *copy;
    logs::Record record;
    record["user"] = account(token.user.sid, token.user.attributes);
    logs::Record groups = logs::Record::array();
    for (const auto& group : token.groups) groups.push_back(account(group.sid, group.attributes));
    record["groups"] = std::move(groups);
    logs::Record restricting = logs::Record::array();
    for (const auto& sid : token.restricted_sids) restricting.push_back(account(sid.sid, sid.attributes));
    record["restricted_sids"] = std::move(restricting);
    logs::Record privileges = logs::Record::array();
    const auto held = copy->hold();
    for (const auto& p : held.privileges()) {
        logs::Record privilege;
        const auto name = lsa::privilege_name(p.luid);
        privilege["name"] = name ? logs::Record(logs::text(*name)) : logs::Record(nullptr);
        privilege["attributes"] = logs::hex(p.attributes);
        privileges.push_back(std::move(privilege));
    }
    record["privileges"] = std::move(privileges);
    const auto* label = token::integrity_label(token);
    record["integrity_level"] = label ? logs::Record(logs::text(label->sid.str())) : logs::Record(nullptr);
    record["restricted"] = token::is_restricted(token);
    return record;
}

logs::Record process_record(const ProcessRecord& p) {
    logs::Record record;
    record["time"] = now();
    record["process_id"] = p.process_id;
    record["thread_id"] = p.thread_id;
    record["parent_process_id"] = p.parent_process_id;
    record["image"] = logs::text(p.image);
    record["application_name"] = optional_text(p.application_name);
    record["command_line"] = logs::text(p.command_line);
    record["creation_flags"] = logs::hex(p.creation_flags);
    record["console"] = console(p.creation_flags);
    record["suspended"] = (p.creation_flags & CREATE_SUSPENDED) != 0;
    record["desktop"] = logs::text(p.desktop);
    record["current_directory"] = optional_text(p.current_directory);
    if (p.environment) {
        logs::Record environment = logs::Record::array();
        for (const auto& entry : *p.environment) environment.push_back(logs::text(entry));
        record["environment"] = std::move(environment);
    } else {
        record["environment"] = nullptr;
    }
    record["inherit_handles"] = p.inherit_handles;
    record["token"] = p.token ? token_record(*p.token) : logs::Record(nullptr);
    return record;
}

bool record_process(const ProcessRecord& process) {
    return logs::append("processes.jsonl", process_record(process));
}

}  // namespace winsim::process
