// `winsim sddl`: a path's security descriptor read or set as SDDL text.
#include "winsim/tool/commands.h"

#include <aclapi.h>
#include <sddl.h>

namespace tool {

namespace {

// Reads or writes a file's security descriptor, using SDDL text as the form the user sees. One
// argument takes the reading path, which fetches the descriptor and converts it to text. Two take
// the writing path, which parses the text, works out which parts it names and applies just those.
// In both, a mask of SECURITY_INFORMATION bits decides what the system call handles, and
// privileges must be switched on before that call.
const wchar_t kHelp[] =
    L"Usage: winsim sddl PATH          shows PATH's descriptor as SDDL\n"
    L"       winsim sddl PATH SDDL     sets the parts of PATH's descriptor that SDDL names\n"
    L"\n"
    L"Shown are the owner, group, DACL and mandatory label, and the SACL's audit entries when\n"
    L"the logon holds SeSecurityPrivilege (switched on for the call). Set are only the parts the\n"
    L"text gives: O: the owner, G: the group, D: the DACL (protected with P, otherwise\n"
    L"inheriting from the folder), S: the audit entries and the mandatory label it holds.\n"
    L"SeSecurityPrivilege (for S:), SeTakeOwnershipPrivilege and SeRestorePrivilege (for O:)\n"
    L"are switched on for the call when the logon holds them.\n"
    L"\n"
    L"Exit status: 0 done, 1 refused or failed, 2 a usage error.\n";

int failed(const std::wstring& path, DWORD error) {
    err(L"winsim sddl: " + path + L": " + error_text(error) + L"\n");
    return 1;
}

int read(const std::wstring& path) {
    // The label has its own bit because reading it does not need SeSecurityPrivilege, unlike the
    // audit entries in the same SACL. The same mask later selects what is converted to text.
    SECURITY_INFORMATION wanted =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION;
    // The audit entries only for a caller who may read them, as Windows' own tools do.
    if (enable_privilege(L"SeSecurityPrivilege")) wanted |= SACL_SECURITY_INFORMATION;
    Local<void> descriptor;
    // The four null pointers decline the separate owner, group, DACL and SACL; the whole
    // descriptor is enough here. The error is the return value, whereas the conversion below
    // reports through GetLastError.
    const DWORD error = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, wanted, nullptr, nullptr, nullptr,
                                              nullptr, descriptor.put());
    if (error != ERROR_SUCCESS) return failed(path, error);
    Local<wchar_t> text;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.get(), SDDL_REVISION_1, wanted, text.put(),
                                                              nullptr))
        return failed(path, GetLastError());
    out(std::wstring(text.get()) + L"\n");
    return 0;
}

// What of the SACL the text gives: audit entries, a label, or both (an empty S: clears the
// audit entries).
SECURITY_INFORMATION sacl_parts(PACL sacl) {
    SECURITY_INFORMATION parts = 0;
    for (DWORD i = 0; i < sacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(sacl, i, &ace)) continue;
        // A label is stored as an ACE in the SACL, so the type tells the two apart.
        // "S:(ML;;NW;;;LW)" yields just the label bit; adding "(AU;SA;FA;;;WD)" yields both.
        parts |= static_cast<const ACE_HEADER*>(ace)->AceType == SYSTEM_MANDATORY_LABEL_ACE_TYPE
                     ? LABEL_SECURITY_INFORMATION
                     : SACL_SECURITY_INFORMATION;
    }
    return parts ? parts : SACL_SECURITY_INFORMATION;
}

// Text that does not parse, or names no part, is a usage error with status 2; a failure to take
// the descriptor apart or to apply it gives 1.
int write(const std::wstring& path, const std::wstring& text) {
    Local<void> descriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, descriptor.put(),
                                                              nullptr)) {
        err(L"winsim sddl: not a security descriptor: " + text + L" (" + error_text(GetLastError()) + L")\n");
        return 2;
    }
    PSID owner = nullptr, group = nullptr;
    PACL dacl = nullptr, sacl = nullptr;
    BOOL dacl_present = FALSE, sacl_present = FALSE, defaulted = FALSE;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    // The pointers obtained here point into the descriptor, which must therefore outlive the call
    // that sets them. Owner and group stay null when the text leaves them out.
    if (!GetSecurityDescriptorOwner(descriptor.get(), &owner, &defaulted) ||
        !GetSecurityDescriptorGroup(descriptor.get(), &group, &defaulted) ||
        !GetSecurityDescriptorDacl(descriptor.get(), &dacl_present, &dacl, &defaulted) ||
        !GetSecurityDescriptorSacl(descriptor.get(), &sacl_present, &sacl, &defaulted) ||
        !GetSecurityDescriptorControl(descriptor.get(), &control, &revision))
        return failed(path, GetLastError());
    SECURITY_INFORMATION parts = 0;
    if (owner) parts |= OWNER_SECURITY_INFORMATION;
    if (group) parts |= GROUP_SECURITY_INFORMATION;
    // Tests presence, not the pointer, since a present but null DACL is a value of its own: it
    // grants everyone access. "D:P(A;;FA;;;BA)" adds the protected bit, cutting off inheritance;
    // "D:(A;;FA;;;BA)" adds the unprotected one.
    if (dacl_present)
        parts |= DACL_SECURITY_INFORMATION | (control & SE_DACL_PROTECTED ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                          : UNPROTECTED_DACL_SECURITY_INFORMATION);
    if (sacl_present && sacl) {
        const SECURITY_INFORMATION sacl_info = sacl_parts(sacl);
        parts |= sacl_info;
        // Inheritance of audit entries is touched only when audit entries are being set, so a text
        // with just a label leaves it alone.
        if (sacl_info & SACL_SECURITY_INFORMATION)
            parts |= control & SE_SACL_PROTECTED ? PROTECTED_SACL_SECURITY_INFORMATION
                                                 : UNPROTECTED_SACL_SECURITY_INFORMATION;
    }
    if (!parts) {
        err(L"winsim sddl: the text names no part of a descriptor: " + text + L"\n");
        return 2;
    }
    // The result is not checked: the call below is tried regardless, and its error is what the
    // user sees. A label alone does not ask for this privilege.
    if (parts & SACL_SECURITY_INFORMATION) enable_privilege(L"SeSecurityPrivilege");
    if (parts & OWNER_SECURITY_INFORMATION) {
        enable_privilege(L"SeTakeOwnershipPrivilege");
        enable_privilege(L"SeRestorePrivilege");
    }
    // SetNamedSecurityInfoW takes a non-const string, hence the copy.
    std::wstring name = path;
    // Pointers whose bit is missing from the mask are ignored, so the parts the text did not name
    // keep their present values.
    const DWORD error = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, parts, owner, group, dacl, sacl);
    if (error != ERROR_SUCCESS) return failed(path, error);
    return 0;
}

}  // namespace

int sddl(const Arguments& arguments) {
    if (!arguments.empty() && is_help(arguments[0])) {
        out(kHelp);
        return 0;
    }
    if (arguments.empty() || arguments.size() > 2) {
        err(L"winsim sddl: give a path, and SDDL text to set\nType \"winsim sddl --help\" for usage.\n");
        return 2;
    }
    return arguments.size() == 1 ? read(arguments[0]) : write(arguments[0], arguments[1]);
}

}  // namespace tool
