// What the file tests share: a machine with a few files and folders, the SDDL text of an
// object's descriptor as the file functions return it, privileges switched on in place.
#pragma once

#include "winsim/lsa/privileges.h"
#include "winsim/token/token.h"

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <string>

namespace winsim::files::test {

// alice is a standard user, admin an administrator; `user` logs on (elevated for admin).
inline std::string profile(const std::string& user) {
    return "[[account]]\nname = \"alice\"\nrid = 1001\ntype = \"user\"\nmember_of = [\"Users\"]\n"
           "[[account]]\nname = \"admin\"\nrid = 1002\ntype = \"user\"\nmember_of = [\"Administrators\", "
           "\"Users\"]\n"
           "[logon]\nuser = \"" +
           user +
           "\"\n"
           "[[file]]\npath = 'G:\\Data\\Report.txt'\ncontent = \"report\"\n"
           "sddl = \"O:BAG:SYD:PAI(A;;FA;;;BA)(A;;FR;;;BU)S:AI(AU;SAFA;FA;;;WD)\"\n"
           "[[file]]\npath = 'G:\\Data\\Open.txt'\ncontent = \"open\"\n"
           "[[file]]\npath = 'G:\\Tree'\ndirectory = true\nsddl = \"O:BAG:SYD:AI(A;OICI;FA;;;BA)\"\n"
           "[[file]]\npath = 'G:\\Tree\\Sub\\Leaf.txt'\nsddl = \"O:BAG:SYD:AI(A;;FA;;;SY)(A;ID;FA;;;BA)\"\n"
           "[[file]]\npath = 'G:\\Tree\\Kept.txt'\nsddl = \"O:BAG:SYD:PAI(A;;FA;;;SY)\"\n"
           "[[file]]\npath = 'G:\\Tree\\Plain.txt'\n";
}

inline void enable_privilege(const wchar_t* name) {
    if (auto* p =
            token::find_privilege(*token::effective_token(), winsim::lsa::privilege_value(name).value()))
        p->attributes |= SE_PRIVILEGE_ENABLED;
}

constexpr SECURITY_INFORMATION kOwnerGroupDacl =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// The SDDL text of what GetNamedSecurityInfoW returns, or "<error>".
inline std::wstring security_text(const wchar_t* path, SECURITY_INFORMATION information = kOwnerGroupDacl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD error =
        GetNamedSecurityInfoW(path, SE_FILE_OBJECT, information, nullptr, nullptr, nullptr, nullptr, &sd);
    if (error) return L"<" + std::to_wstring(error) + L">";
    LPWSTR text = nullptr;
    std::wstring out = L"<unconvertible>";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, information, &text,
                                                             nullptr)) {
        out = text;
        LocalFree(text);
    }
    LocalFree(sd);
    return out;
}

}  // namespace winsim::files::test
