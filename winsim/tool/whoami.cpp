// `winsim whoami`: the process token in whoami's layout.
#include "winsim/tool/commands.h"

#include <map>
#include <memory>

namespace tool {

namespace {

const wchar_t kHelp[] =
    L"Usage: winsim whoami [/user | /groups | /priv | /all]\n"
    L"\n"
    L"Shows the access token of the machine's logon as whoami does on Windows. Without an\n"
    L"option it prints the user as domain\\user.\n"
    L"\n"
    L"  /user     the user name and SID\n"
    L"  /groups   the groups, with their type, SID and attributes\n"
    L"  /priv     the privileges and their state\n"
    L"  /all      all three\n";

// The display names Windows gives its privileges.
const std::map<std::wstring, std::wstring> kPrivilegeDescriptions = {
    {L"SeAssignPrimaryTokenPrivilege", L"Replace a process level token"},
    {L"SeAuditPrivilege", L"Generate security audits"},
    {L"SeBackupPrivilege", L"Back up files and directories"},
    {L"SeChangeNotifyPrivilege", L"Bypass traverse checking"},
    {L"SeCreateGlobalPrivilege", L"Create global objects"},
    {L"SeCreatePagefilePrivilege", L"Create a pagefile"},
    {L"SeCreatePermanentPrivilege", L"Create permanent shared objects"},
    {L"SeCreateSymbolicLinkPrivilege", L"Create symbolic links"},
    {L"SeCreateTokenPrivilege", L"Create a token object"},
    {L"SeDebugPrivilege", L"Debug programs"},
    {L"SeDelegateSessionUserImpersonatePrivilege", L"Obtain an impersonation token for another user in the same session"},
    {L"SeEnableDelegationPrivilege", L"Enable computer and user accounts to be trusted for delegation"},
    {L"SeImpersonatePrivilege", L"Impersonate a client after authentication"},
    {L"SeIncreaseBasePriorityPrivilege", L"Increase scheduling priority"},
    {L"SeIncreaseQuotaPrivilege", L"Adjust memory quotas for a process"},
    {L"SeIncreaseWorkingSetPrivilege", L"Increase a process working set"},
    {L"SeLoadDriverPrivilege", L"Load and unload device drivers"},
    {L"SeLockMemoryPrivilege", L"Lock pages in memory"},
    {L"SeMachineAccountPrivilege", L"Add workstations to domain"},
    {L"SeManageVolumePrivilege", L"Perform volume maintenance tasks"},
    {L"SeProfileSingleProcessPrivilege", L"Profile single process"},
    {L"SeRelabelPrivilege", L"Modify an object label"},
    {L"SeRemoteShutdownPrivilege", L"Force shutdown from a remote system"},
    {L"SeRestorePrivilege", L"Restore files and directories"},
    {L"SeSecurityPrivilege", L"Manage auditing and security log"},
    {L"SeShutdownPrivilege", L"Shut down the system"},
    {L"SeSyncAgentPrivilege", L"Synchronize directory service data"},
    {L"SeSystemEnvironmentPrivilege", L"Modify firmware environment values"},
    {L"SeSystemProfilePrivilege", L"Profile system performance"},
    {L"SeSystemtimePrivilege", L"Change the system time"},
    {L"SeTakeOwnershipPrivilege", L"Take ownership of files or other objects"},
    {L"SeTcbPrivilege", L"Act as part of the operating system"},
    {L"SeTimeZonePrivilege", L"Change the time zone"},
    {L"SeTrustedCredManAccessPrivilege", L"Access Credential Manager as a trusted caller"},
    {L"SeUndockPrivilege", L"Remove computer from docking station"},
};

// A token record in a buffer sized by the first call.
std::unique_ptr<BYTE[]> token_record(HANDLE token, TOKEN_INFORMATION_CLASS kind, DWORD& error) {
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        error = GetLastError();
        return nullptr;
    }
    auto buffer = std::make_unique<BYTE[]>(size);
    if (!GetTokenInformation(token, kind, buffer.get(), size, &size)) {
        error = GetLastError();
        return nullptr;
    }
    return buffer;
}

std::wstring section(const wchar_t* title) {
    const std::wstring name = title;
    return L"\n" + name + L"\n" + std::wstring(name.size(), L'-') + L"\n\n";
}

const wchar_t* type_name(SID_NAME_USE use) {
    switch (use) {
        case SidTypeUser: return L"User";
        case SidTypeGroup: return L"Group";
        case SidTypeAlias: return L"Alias";
        case SidTypeWellKnownGroup: return L"Well-known group";
        case SidTypeLabel: return L"Label";
        case SidTypeComputer: return L"Computer";
        default: return L"Unknown SID type";
    }
}

std::wstring group_attributes(DWORD attributes) {
    // An integrity label's attributes are not shown.
    if (attributes & (SE_GROUP_INTEGRITY | SE_GROUP_INTEGRITY_ENABLED)) return L"";
    static const std::pair<DWORD, const wchar_t*> kWords[] = {
        {SE_GROUP_MANDATORY, L"Mandatory group"},
        {SE_GROUP_ENABLED_BY_DEFAULT, L"Enabled by default"},
        {SE_GROUP_ENABLED, L"Enabled group"},
        {SE_GROUP_OWNER, L"Group owner"},
        {SE_GROUP_USE_FOR_DENY_ONLY, L"Group used for deny only"},
        {SE_GROUP_RESOURCE, L"Local Group"},
    };
    std::wstring words;
    for (const auto& [bit, word] : kWords)
        if (attributes & bit) words += (words.empty() ? L"" : L", ") + std::wstring(word);
    return words;
}

struct Report {
    HANDLE token;
    DWORD error = ERROR_SUCCESS;

    std::optional<AccountName> user(std::wstring* sid = nullptr) {
        auto record = token_record(token, TokenUser, error);
        if (!record) return std::nullopt;
        PSID user_sid = reinterpret_cast<TOKEN_USER*>(record.get())->User.Sid;
        if (sid) *sid = sid_text(user_sid);
        auto account = account_of(user_sid);
        if (!account) account = AccountName{L"", sid_text(user_sid), SidTypeUser};
        return account;
    }

    std::optional<std::wstring> user_section() {
        std::wstring sid;
        const auto account = user(&sid);
        if (!account) return std::nullopt;
        return section(L"USER INFORMATION") + table({L"User Name", L"SID"}, {{lower(account->full()), sid}});
    }

    std::optional<std::wstring> groups_section() {
        auto record = token_record(token, TokenGroups, error);
        if (!record) return std::nullopt;
        const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(record.get());
        std::vector<std::vector<std::wstring>> rows;
        for (DWORD i = 0; i < groups->GroupCount; ++i) {
            const SID_AND_ATTRIBUTES& group = groups->Groups[i];
            // The logon SID names a session, not a group; whoami leaves it to /logonid.
            if ((group.Attributes & SE_GROUP_LOGON_ID) == SE_GROUP_LOGON_ID) continue;
            const auto account = account_of(group.Sid);
            rows.push_back({account ? account->full() : sid_text(group.Sid),
                            account ? type_name(account->use) : L"Unknown SID type", sid_text(group.Sid),
                            group_attributes(group.Attributes)});
        }
        return section(L"GROUP INFORMATION") + table({L"Group Name", L"Type", L"SID", L"Attributes"}, rows);
    }

    std::optional<std::wstring> privileges_section() {
        auto record = token_record(token, TokenPrivileges, error);
        if (!record) return std::nullopt;
        const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(record.get());
        std::vector<std::vector<std::wstring>> rows;
        for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
            LUID luid = privileges->Privileges[i].Luid;
            DWORD size = 0;
            LookupPrivilegeNameW(nullptr, &luid, nullptr, &size);
            std::wstring name(size + 1, L'\0');
            size = static_cast<DWORD>(name.size());
            if (!LookupPrivilegeNameW(nullptr, &luid, name.data(), &size)) {
                error = GetLastError();
                return std::nullopt;
            }
            name.resize(size);
            const auto description = kPrivilegeDescriptions.find(name);
            rows.push_back({name, description != kPrivilegeDescriptions.end() ? description->second : L"",
                            privileges->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED ? L"Enabled" : L"Disabled"});
        }
        return section(L"PRIVILEGES INFORMATION") + table({L"Privilege Name", L"Description", L"State"}, rows);
    }
};

}  // namespace

int whoami(const Arguments& arguments) {
    bool user = false, groups = false, privileges = false;
    for (const std::wstring& argument : arguments) {
        if (is_help(argument)) {
            out(kHelp);
            return 0;
        }
        if (same(argument, L"/user")) user = true;
        else if (same(argument, L"/groups")) groups = true;
        else if (same(argument, L"/priv")) privileges = true;
        else if (same(argument, L"/all")) user = groups = privileges = true;
        else {
            err(L"ERROR: Invalid argument/option - '" + argument + L"'.\nType \"winsim whoami /?\" for usage.\n");
            return 1;
        }
    }
    Handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
        err(L"ERROR: " + error_text(GetLastError()) + L"\n");
        return 1;
    }
    Report report{token.get()};
    std::wstring text;
    bool ok = true;
    const auto add = [&](std::optional<std::wstring> part) {
        if (part) text += *part;
        else ok = false;
    };
    if (!user && !groups && !privileges) {
        const auto account = report.user();
        if (account) text = lower(account->full()) + L"\n";
        else ok = false;
    } else {
        if (user && ok) add(report.user_section());
        if (groups && ok) add(report.groups_section());
        if (privileges && ok) add(report.privileges_section());
    }
    if (!ok) {
        err(L"ERROR: " + error_text(report.error) + L"\n");
        return 1;
    }
    out(text);
    return 0;
}

}  // namespace tool
