#include "driver/demonstration.h"

#include <windows.h>

#include <iostream>
#include <stdexcept>

#include "driver/secure_object_step.h"
#include "launcher/restricted_launcher.h"
#include "sddl/file_security.h"
#include "token/identity.h"
#include "token/privilege.h"
#include "token/token_report.h"
#include "wmi/wmi_user_name.h"

namespace {

constexpr WCHAR securityPrivilege[] = L"SeSecurityPrivilege";
constexpr WCHAR securedFile[] = L"G:\\QXTemp\\Test Folder\\Tester.txt";

// The file security step reads a SACL, which needs the privilege; a token without it still
// gets the rest of the tour, so a failed switch is not an error here.
void TrySetSecurityPrivilege(bool enable) {
    try {
        SetPrivilege(securityPrivilege, enable);
    } catch (const std::logic_error&) {}
}

// Notepad in a new console under the untrusted level's token; a program that does not start
// leaves no trace, and the launcher's token and level are gone before the next step.
void LaunchRestrictedNotepad() {
    RestrictedLauncher launcher(SAFER_LEVELID_UNTRUSTED);
    launcher.Launch(L"\"C:\\Windows\\Notepad.exe\"", NULL, CREATE_NEW_CONSOLE, L"", L"", NULL, FALSE, NULL,
                    NULL);
}

}  // namespace

void RunDemonstration() {
    SetLastError(ERROR_SUCCESS);

    ShowSystemAlias();
    std::wcout.put(L'\n');
    std::wcout.flush();

    PrintWmiUserName();
    std::wcout << L"\r\n";

    std::wcout << IsCurrentUserAdmin() << L"\r\n";

    PrintTokenReport();

    LaunchRestrictedNotepad();

    TrySetSecurityPrivilege(true);

    ShowFileSecurity(securedFile);

    TrySetSecurityPrivilege(false);

    RunSecureObjectStep();
}
