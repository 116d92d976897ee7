#include "token/token_report.h"

#include <iostream>
#include <stdexcept>

#include "token/attribute_words.h"
#include "token/current_token.h"
#include "token/identity.h"
#include "token/owned_buffer.h"
#include "token/scoped_handle.h"

namespace {

void PrintSidList(const wchar_t* label, const SID_AND_ATTRIBUTES* entries, DWORD count) {
    for (DWORD i = 0; i < count; ++i) {
        std::wcout << L"\r\n[" << label << L" " << i << L"] ";
        PrintAccount(entries[i].Sid);
        PrintGroupAttributes(entries[i].Attributes);
    }
}

void PrintPrivilege(LUID_AND_ATTRIBUTES& privilege) {
    DWORD nameSize = 0;
    LookupPrivilegeNameW(NULL, &privilege.Luid, NULL, &nameSize);  // sizing only
    nameSize = nameSize + 1;
    WideBuffer name(nameSize);
    // Not tested: an unknown LUID leaves the zero-filled buffer, an empty name.
    LookupPrivilegeNameW(NULL, &privilege.Luid, name.storage(), &nameSize);
    PrintPrivilegeAttributes(privilege.Attributes);
    std::wcout << L"\t\t" << BufferText(name) << L"\r\n";
}

}  // namespace

void PrintTokenUser(HANDLE token) {
    const TokenInformation information = QueryTokenInformation(token, TokenUser);
    if (const auto* user = information.record<TOKEN_USER>()) PrintAccount(user->User.Sid);
}

void PrintTokenReport() {
    const ScopedHandle token(OpenCurrentToken(GetCurrentThread(), TOKEN_QUERY));
    if (!token) throw std::logic_error("Error opening access token");

    std::wcout << L"[User] = ";
    PrintTokenUser(token.get());

    const TokenInformation information = QueryTokenInformation(token.get(), TokenGroupsAndPrivileges);
    // Without a filled record there are no counts to trust: the report ends with the user.
    const auto* record = information.record<TOKEN_GROUPS_AND_PRIVILEGES>();
    if (record == nullptr) return;

    std::wcout << L"\r\nAuthentication ID:" << record->AuthenticationId.HighPart
               << record->AuthenticationId.LowPart;
    std::wcout << L"\r\nGroups";
    PrintSidList(L"Group", record->Sids, record->SidCount);
    std::wcout << L"\r\n\r\nRestricted Sids";
    PrintSidList(L"SID", record->RestrictedSids, record->RestrictedSidCount);
    std::wcout << L"\r\n\r\nPrivileges\r\n";
    for (DWORD j = 0; j < record->PrivilegeCount; ++j) PrintPrivilege(record->Privileges[j]);
}
