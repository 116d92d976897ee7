#include "token/identity.h"

#include <sddl.h>

#include <iostream>
#include <stdexcept>

#include "token/local_memory.h"
#include "token/owned_buffer.h"

int ShowSystemAlias() {
    static constexpr WCHAR alias[] = L"SY";
    ScopedLocal<PSID> sid;
    if (!ConvertStringSidToSidW(alias, sid.out())) throw std::logic_error("ConvertStringSidToSid Failed");
    // The alias is what is shown, not the SID it stands for.
    std::wcout << alias;
    return 0;
}

bool IsCurrentUserAdmin() {
    ScopedLocal<PSID> administrators;
    BOOL member = FALSE;
    if (ConvertStringSidToSidW(L"BA", administrators.out()) != TRUE)
        throw std::logic_error("Could not create admin SID");
    // A null token makes the system check the thread's impersonation token or the process token.
    if (CheckTokenMembership(NULL, administrators.get(), &member) != TRUE)
        throw std::logic_error("Could not determine if user is an admin");
    return member == TRUE;
}

std::wstring GetCurrentUserSidString() {
    DWORD nameSize = 0;
    GetUserNameW(NULL, &nameSize);  // sizing only
    WideBuffer userName(nameSize);
    if (!GetUserNameW(userName.storage(), &nameSize))
        throw std::logic_error("Could not retrieve current username");

    DWORD sidSize = 0;
    DWORD domainSize = 0;
    SID_NAME_USE use = SidTypeUnknown;
    LookupAccountNameW(NULL, userName.storage(), NULL, &sidSize, NULL, &domainSize, &use);  // sizing only
    ByteBuffer sid(sidSize);
    WideBuffer domain(domainSize);
    if (LookupAccountNameW(NULL, userName.storage(), sid.storage(), &sidSize, domain.storage(), &domainSize,
                           &use) != TRUE)
        throw std::logic_error("Could not retrieve SID of current user");

    ScopedLocal<LPWSTR> text;
    if (!ConvertSidToStringSidW(sid.storage(), text.out()))
        throw std::logic_error("Could not obtain textual form of SID");
    return std::wstring(text.get());
}

void PrintAccount(PSID sid) {
    DWORD nameSize = 0;
    DWORD domainSize = 0;
    SID_NAME_USE use = SidTypeUnknown;
    LookupAccountSidW(NULL, sid, NULL, &nameSize, NULL, &domainSize, &use);  // sizing only
    WideBuffer name(nameSize);
    WideBuffer domain(domainSize);
    // A SID without an account (a logon SID) leaves its place on the caller's line empty.
    if (!LookupAccountSidW(NULL, sid, name.storage(), &nameSize, domain.storage(), &domainSize, &use)) return;
    std::wcout << BufferText(domain) << L'\\' << BufferText(name);

    ScopedLocal<LPWSTR> text;
    if (ConvertSidToStringSidW(sid, text.out())) std::wcout << L" (" << text.get() << L")";
}
