// The ANSI forms of the SDDL conversions.
#include "winsim/kernel/ansi.h"

#include <sddl.h>
#include <windows.h>

using winsim::fail;

WINSIM_FAULTABLE("ConvertStringSidToSidA");
WINSIM_API BOOL WINAPI ConvertStringSidToSidA(LPCSTR StringSid, PSID* Sid) {
    return winsim::api_call("ConvertStringSidToSidA", FALSE, [&]() -> BOOL {
        winsim::ansi::Arg text(StringSid);
        if (!text.ok()) return fail(ERROR_INVALID_SID);
        return ConvertStringSidToSidW(text, Sid);
    });
}

WINSIM_FAULTABLE("ConvertSidToStringSidA");
WINSIM_API BOOL WINAPI ConvertSidToStringSidA(PSID Sid, LPSTR* StringSid) {
    return winsim::api_call("ConvertSidToStringSidA", FALSE, [&]() -> BOOL {
        if (!StringSid) return fail(ERROR_INVALID_PARAMETER);
        LPWSTR wide = nullptr;
        if (!ConvertSidToStringSidW(Sid, &wide)) return FALSE;
        char* text = winsim::ansi::local_narrow(wide);
        if (!text) return fail(ERROR_NOT_ENOUGH_MEMORY);
        *StringSid = text;
        return TRUE;
    });
}

WINSIM_FAULTABLE("ConvertStringSecurityDescriptorToSecurityDescriptorA");
WINSIM_API BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorA(
    LPCSTR StringSecurityDescriptor, DWORD StringSDRevision, PSECURITY_DESCRIPTOR* SecurityDescriptor,
    PULONG SecurityDescriptorSize) {
    return winsim::api_call("ConvertStringSecurityDescriptorToSecurityDescriptorA", FALSE, [&]() -> BOOL {
        winsim::ansi::Arg text(StringSecurityDescriptor);
        if (!text.ok()) return fail(ERROR_INVALID_PARAMETER);
        return ConvertStringSecurityDescriptorToSecurityDescriptorW(text, StringSDRevision, SecurityDescriptor,
                                                                    SecurityDescriptorSize);
    });
}

WINSIM_FAULTABLE("ConvertSecurityDescriptorToStringSecurityDescriptorA");
WINSIM_API BOOL WINAPI ConvertSecurityDescriptorToStringSecurityDescriptorA(
    PSECURITY_DESCRIPTOR SecurityDescriptor, DWORD RequestedStringSDRevision,
    SECURITY_INFORMATION SecurityInformation, LPSTR* StringSecurityDescriptor,
    PULONG StringSecurityDescriptorLen) {
    return winsim::api_call("ConvertSecurityDescriptorToStringSecurityDescriptorA", FALSE, [&]() -> BOOL {
        if (!StringSecurityDescriptor) return fail(ERROR_INVALID_PARAMETER);
        LPWSTR wide = nullptr;
        if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(SecurityDescriptor, RequestedStringSDRevision,
                                                                  SecurityInformation, &wide, nullptr))
            return FALSE;
        ULONG bytes = 0;
        char* text = winsim::ansi::local_narrow(wide, &bytes);
        if (!text) return fail(ERROR_NOT_ENOUGH_MEMORY);
        *StringSecurityDescriptor = text;
        if (StringSecurityDescriptorLen) *StringSecurityDescriptorLen = bytes;
        return TRUE;
    });
}
