// Exported conversions between descriptors and SDDL text.
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/kernel/local_memory.h"
#include "winsim/security/sddl.h"

#include <sddl.h>
#include <windows.h>

#include <cstring>

using winsim::fail;

WINSIM_FAULTABLE("ConvertStringSecurityDescriptorToSecurityDescriptorW");
WINSIM_API BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorW(
    LPCWSTR StringSecurityDescriptor, DWORD StringSDRevision, PSECURITY_DESCRIPTOR* SecurityDescriptor,
    PULONG SecurityDescriptorSize) {
    return winsim::api_call("ConvertStringSecurityDescriptorToSecurityDescriptorW", FALSE, [&]() -> BOOL {
        if (!StringSecurityDescriptor || !SecurityDescriptor) return fail(ERROR_INVALID_PARAMETER);
        if (StringSDRevision != SDDL_REVISION_1) return fail(ERROR_UNKNOWN_REVISION);
        auto parsed = winsim::security::sddl::parse(StringSecurityDescriptor);
        if (auto* error = std::get_if<DWORD>(&parsed)) return fail(*error);
        const auto& descriptor = std::get<winsim::security::SecurityDescriptor>(parsed);
        if (!descriptor.fits_layout()) return fail(ERROR_INVALID_PARAMETER);
        const auto bytes = descriptor.self_relative();
        void* block = winsim::local::alloc(bytes.size(), false);
        if (!block) return fail(ERROR_NOT_ENOUGH_MEMORY);
        std::memcpy(block, bytes.data(), bytes.size());
        *SecurityDescriptor = block;
        if (SecurityDescriptorSize) *SecurityDescriptorSize = static_cast<ULONG>(bytes.size());
        return TRUE;
    });
}

WINSIM_FAULTABLE("ConvertSecurityDescriptorToStringSecurityDescriptorW");
WINSIM_API BOOL WINAPI ConvertSecurityDescriptorToStringSecurityDescriptorW(
    PSECURITY_DESCRIPTOR SecurityDescriptor, DWORD RequestedStringSDRevision,
    SECURITY_INFORMATION SecurityInformation, LPWSTR* StringSecurityDescriptor,
    PULONG StringSecurityDescriptorLen) {
    return winsim::api_call("ConvertSecurityDescriptorToStringSecurityDescriptorW", FALSE, [&]() -> BOOL {
        if (!SecurityDescriptor || !StringSecurityDescriptor) return fail(ERROR_INVALID_PARAMETER);
        if (RequestedStringSDRevision != SDDL_REVISION_1) return fail(ERROR_UNKNOWN_REVISION);
        auto sd = winsim::security::read_descriptor(SecurityDescriptor);
        if (!sd) return fail(ERROR_INVALID_SECURITY_DESCR);
        auto text = winsim::security::sddl::format(*sd, SecurityInformation);
        if (auto* error = std::get_if<DWORD>(&text)) return fail(*error);
        const auto& chars = std::get<std::wstring>(text);
        wchar_t* out = winsim::local::copy_string(chars);
        if (!out) return fail(ERROR_NOT_ENOUGH_MEMORY);
        *StringSecurityDescriptor = out;
        if (StringSecurityDescriptorLen) *StringSecurityDescriptorLen = static_cast<ULONG>(chars.size() + 1);
        return TRUE;
    });
}
