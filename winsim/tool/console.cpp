#include "winsim/tool/console.h"

#include <sddl.h>

#include <algorithm>
#include <cwctype>
#include <iostream>
#include <map>

namespace tool {

void out(std::wstring_view text) { std::wcout << text; }
void err(std::wstring_view text) { std::wcerr << text; }

std::wstring error_text(DWORD error) {
    // The texts Windows gives these codes.
    static const std::map<DWORD, std::wstring> kTexts = {
        {ERROR_FILE_NOT_FOUND, L"The system cannot find the file specified."},
        {ERROR_PATH_NOT_FOUND, L"The system cannot find the path specified."},
        {ERROR_ACCESS_DENIED, L"Access is denied."},
        {ERROR_NOT_ENOUGH_MEMORY, L"Not enough memory resources are available to process this command."},
        {ERROR_NOT_READY, L"The device is not ready."},
        {ERROR_WRITE_FAULT, L"The system cannot write to the specified device."},
        {ERROR_SHARING_VIOLATION, L"The process cannot access the file because it is being used by another process."},
        {ERROR_INVALID_PARAMETER, L"The parameter is incorrect."},
        {ERROR_INVALID_NAME, L"The filename, directory name, or volume label syntax is incorrect."},
        {ERROR_INVALID_OWNER, L"This security ID may not be assigned as the owner of this object."},
        {ERROR_PRIVILEGE_NOT_HELD, L"A required privilege is not held by the client."},
        {ERROR_NONE_MAPPED, L"No mapping between account names and security IDs was done."},
        {ERROR_INVALID_SID, L"The security ID structure is invalid."},
        {ERROR_INVALID_ACL, L"The access control list (ACL) structure is invalid."},
        {ERROR_INVALID_SECURITY_DESCR, L"The security descriptor structure is invalid."},
        {ERROR_INTERNAL_ERROR, L"An internal error occurred."},
    };
    const auto found = kTexts.find(error);
    return found != kTexts.end() ? found->second : L"Error " + std::to_wstring(error) + L".";
}

std::wstring sid_text(PSID sid) {
    Local<wchar_t> text;
    if (!ConvertSidToStringSidW(sid, text.put())) return L"(invalid SID)";
    return text.get();
}

std::optional<AccountName> account_of(PSID sid) {
    DWORD name_size = 0, domain_size = 0;
    SID_NAME_USE use = SidTypeUnknown;
    LookupAccountSidW(nullptr, sid, nullptr, &name_size, nullptr, &domain_size, &use);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    std::wstring name(name_size, L'\0'), domain(domain_size, L'\0');
    if (!LookupAccountSidW(nullptr, sid, name.data(), &name_size, domain.data(), &domain_size, &use))
        return std::nullopt;
    name.resize(name_size);
    domain.resize(domain_size);
    return AccountName{domain, name, use};
}

std::wstring name_or_sid(PSID sid) {
    const auto account = account_of(sid);
    return account ? account->full() : sid_text(sid);
}

std::vector<BYTE> sid_of(const std::wstring& name, DWORD& error) {
    error = ERROR_SUCCESS;
    if (name.starts_with(L"*")) {
        Local<void> sid;
        if (!ConvertStringSidToSidW(name.c_str() + 1, sid.put())) {
            error = ERROR_NONE_MAPPED;
            return {};
        }
        const BYTE* bytes = static_cast<const BYTE*>(sid.get());
        return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid.get()));
    }
    if (name.empty()) {
        error = ERROR_NONE_MAPPED;
        return {};
    }
    DWORD sid_size = 0, domain_size = 0;
    SID_NAME_USE use = SidTypeUnknown;
    LookupAccountNameW(nullptr, name.c_str(), nullptr, &sid_size, nullptr, &domain_size, &use);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        error = GetLastError() == ERROR_SUCCESS ? ERROR_NONE_MAPPED : GetLastError();
        return {};
    }
    std::vector<BYTE> sid(sid_size);
    std::wstring domain(domain_size, L'\0');
    if (!LookupAccountNameW(nullptr, name.c_str(), sid.data(), &sid_size, domain.data(), &domain_size, &use)) {
        error = GetLastError();
        return {};
    }
    return sid;
}

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

std::wstring upper(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return text;
}

bool same(std::wstring_view a, std::wstring_view b) { return lower(std::wstring(a)) == lower(std::wstring(b)); }

bool is_help(const std::wstring& argument) {
    return argument == L"--help" || argument == L"-h" || argument == L"/?" || argument == L"-?";
}

std::wstring table(const std::vector<std::wstring>& headers, const std::vector<std::vector<std::wstring>>& rows) {
    std::vector<std::size_t> widths;
    for (const std::wstring& header : headers) widths.push_back(header.size());
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    std::wstring text;
    const auto line = [&](const std::vector<std::wstring>& cells) {
        std::wstring written;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            const std::wstring cell = i < cells.size() ? cells[i] : L"";
            written += cell;
            if (i + 1 < widths.size()) written += std::wstring(widths[i] - cell.size() + 1, L' ');
        }
        while (!written.empty() && written.back() == L' ') written.pop_back();
        text += written + L"\n";
    };
    line(headers);
    std::vector<std::wstring> rules;
    for (std::size_t width : widths) rules.push_back(std::wstring(width, L'='));
    line(rules);
    for (const auto& row : rows) line(row);
    return text;
}

bool enable_privilege(const wchar_t* name) {
    Handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES, token.put())) return false;
    TOKEN_PRIVILEGES wanted{};
    wanted.PrivilegeCount = 1;
    if (!LookupPrivilegeValueW(nullptr, name, &wanted.Privileges[0].Luid)) return false;
    wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // Succeeds with ERROR_NOT_ALL_ASSIGNED when the token does not hold it.
    if (!AdjustTokenPrivileges(token.get(), FALSE, &wanted, 0, nullptr, nullptr)) return false;
    return GetLastError() == ERROR_SUCCESS;
}

}  // namespace tool
