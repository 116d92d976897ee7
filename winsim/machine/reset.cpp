#include "winsim/machine/reset.h"

#include "winsim/files/path.h"
#include "winsim/files/volume.h"
#include "winsim/kernel/objects.h"
#include "winsim/kernel/utf8.h"
#include "winsim/lsa/accounts.h"
#include "winsim/machine/machine.h"
#include "winsim/security/sid_text.h"
#include "winsim/token/token.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace winsim::machine {

namespace fs = std::filesystem;

namespace {

// What a machine's run writes and a reset takes away; the profile and the share locks stay
// (other processes of the machine may hold locks).
constexpr const char* kLaidOut[] = {"drives", "volumes.db", "volumes.db-wal", "volumes.db-shm", "volumes.db-checked",
                                    "volumes.db-journal", "registry.db", "registry.db-wal", "registry.db-shm",
                                    "registry.db-journal", "logs/audit.jsonl", "logs/processes.jsonl"};

// Columns sized to their widest cell, as Windows' console tools print them.
class Table {
public:
    explicit Table(std::vector<std::wstring> headers) : rows_{std::move(headers)} {}
    void add(std::vector<std::wstring> row) { rows_.push_back(std::move(row)); }
    std::wstring text() const {
        std::vector<std::size_t> widths(rows_.front().size(), 0);
        for (const auto& row : rows_)
            for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i)
                widths[i] = std::max(widths[i], row[i].size());
        std::wstring out;
        const auto line = [&](const std::vector<std::wstring>& cells) {
            std::wstring text;
            for (std::size_t i = 0; i < widths.size(); ++i) {
                const std::wstring cell = i < cells.size() ? cells[i] : L"";
                text += cell;
                if (i + 1 < widths.size()) text += std::wstring(widths[i] - cell.size() + 1, L' ');
            }
            while (!text.empty() && text.back() == L' ') text.pop_back();
            out += text + L"\n";
        };
        line(rows_.front());
        std::vector<std::wstring> rules;
        for (std::size_t width : widths) rules.push_back(std::wstring(width, L'='));
        line(rules);
        for (std::size_t i = 1; i < rows_.size(); ++i) line(rows_[i]);
        return out;
    }

private:
    std::vector<std::vector<std::wstring>> rows_;
};

std::wstring account_name(const security::Sid& sid) {
    const auto account = lsa::lookup_sid(sid);
    if (!account) return sid.str();
    return account->domain.empty() ? account->name : account->domain + L"\\" + account->name;
}

std::shared_ptr<const token::Token> logon_token() {
    return std::dynamic_pointer_cast<const token::Token>(kernel::current_process()->primary);
}

std::wstring token_kind(const Profile& p, const token::Token& token) {
    if (p.logon.literal) return L"literal (exactly the profile's groups and privileges)";
    if (p.logon.user == "SYSTEM") return L"LocalSystem";
    switch (token.elevation_type) {
        case TokenElevationTypeFull: return L"elevated administrator (full token)";
        case TokenElevationTypeLimited: return L"filtered administrator (UAC limited token)";
        default: return L"standard user";
    }
}

const wchar_t* service_state(ServiceState state) {
    switch (state) {
        case ServiceState::Running: return L"running";
        case ServiceState::Stopped: return L"stopped";
        case ServiceState::Denied: return L"denied";
    }
    return L"unknown";
}

std::wstring text_of(const nlohmann::json& record, const char* key) {
    const auto found = record.find(key);
    if (found == record.end() || found->is_null()) return L"";
    if (found->is_string()) return kernel::widen(found->get<std::string>());
    if (found->is_boolean()) return found->get<bool>() ? L"yes" : L"no";
    return kernel::widen(found->dump());
}

std::wstring nested_text(const nlohmann::json& record, const char* outer, const char* inner) {
    const auto found = record.find(outer);
    if (found == record.end() || !found->is_object()) return L"";
    return text_of(*found, inner);
}

}  // namespace

void reset_to_profile() {
    const fs::path folder = directory();
    const Profile laid_out = profile();
    shutdown();
    for (const char* name : kLaidOut) fs::remove_all(folder / name);
    boot(folder, laid_out);
}

std::wstring overview() {
    const Profile& p = profile();
    std::wstring out;
    out += L"Machine: " + directory().wstring() + L"\n";
    out += L"Computer: " + lsa::computer_name() + L"\n";
    if (const auto domain = lsa::account_domain()) out += L"Domain SID: " + domain->str() + L"\n";

    out += L"\nACCOUNTS\n--------\n\n";
    Table accounts({L"Name", L"Type", L"SID", L"Member of"});
    for (const lsa::ListedAccount& user : lsa::users()) {
        std::wstring groups;
        for (const std::wstring& group : lsa::member_of(user.account))
            groups += (groups.empty() ? L"" : L", ") + group;
        accounts.add({user.account.domain + L"\\" + user.account.name, L"User", user.account.sid.str(), groups});
    }
    for (const lsa::ListedAccount& group : lsa::groups())
        accounts.add({group.account.domain + L"\\" + group.account.name, L"Group", group.account.sid.str(), L""});
    out += accounts.text();

    out += L"\nLOGON\n-----\n\n";
    if (const auto token = logon_token()) {
        out += L"User: " + account_name(token->user.sid) + L" (" + token->user.sid.str() + L")\n";
        out += L"Token: " + token_kind(p, *token) + L"\n";
        if (const auto label = security::integrity_label_sid(*token))
            out += L"Integrity: " + account_name(*label) + L"\n";
    }

    out += L"\nSERVICES\n--------\n\n";
    Table services({L"Service", L"State"});
    services.add({L"WMI (winmgmt)", service_state(p.wmi)});
    out += services.text();

    out += L"\nFILES\n-----\n\n";
    Table listed({L"Path", L"Type", L"Owner"});
    for (const File& file : p.files) {
        const std::wstring path = files::windows_text(file.path);
        const auto found = files::find_object(path);
        std::wstring owner = L"(not found)";
        if (found && found.value().descriptor.owner) owner = account_name(*found.value().descriptor.owner);
        else if (found) owner = L"(none)";
        listed.add({path, file.directory ? L"Folder" : L"File", owner});
    }
    out += listed.text();
    return out;
}

std::wstring log_table(const std::string& log) {
    const bool processes = log == "processes.jsonl";
    Table table = processes ? Table({L"Time", L"PID", L"Parent", L"Image", L"User", L"Integrity", L"Restricted"})
                            : Table({L"Time", L"Event", L"Subsystem", L"Object", L"User", L"Desired", L"Granted",
                                     L"Result"});
    std::ifstream in(directory() / "logs" / log, std::ios::binary);
    std::string line;
    std::size_t count = 0;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        ++count;
        const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        if (!record.is_object()) {
            table.add({L"(unreadable line)"});
            continue;
        }
        if (processes) {
            const auto token = record.find("token");
            std::wstring user, integrity, restricted;
            if (token != record.end() && token->is_object()) {
                user = nested_text(*token, "user", "name");
                if (user.empty()) user = nested_text(*token, "user", "sid");
                integrity = text_of(*token, "integrity_level");
                if (auto sid = security::parse_sid_text(integrity)) integrity = account_name(*sid);
                restricted = text_of(*token, "restricted");
            }
            table.add({text_of(record, "time"), text_of(record, "process_id"), text_of(record, "parent_process_id"),
                       text_of(record, "image"), user, integrity, restricted});
        } else {
            const std::wstring event = text_of(record, "event");
            std::wstring result;
            if (record.contains("success")) result = text_of(record, "success") == L"yes" ? L"success" : L"failure";
            std::wstring object = text_of(record, "object_type");
            const std::wstring name = text_of(record, "object_name");
            if (!name.empty()) object += (object.empty() ? L"" : L" ") + name;
            table.add({text_of(record, "time"), event, text_of(record, "subsystem"), object, text_of(record, "user"),
                       text_of(record, "desired"), text_of(record, "granted"), result});
        }
    }
    if (count == 0) return L"The log is empty.\n";
    return table.text();
}

}  // namespace winsim::machine
