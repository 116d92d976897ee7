// Exported conversions between descriptors and SDDL text.
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/kernel/local_memory.h"
#include "winsim/security/sddl.h"

#include <sddl.h>
#include <windows.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <new>

using winsim::fail;

WINSIM_FAULTABLE("ConvertStringSecurityDescriptorToSecurityDescriptorW");
WINSIM_API BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorW(
    LPCWSTR StringSecurityDescriptor, DWORD StringSDRevision, PSECURITY_DESCRIPTOR* SecurityDescriptor,
    PULONG SecurityDescriptorSize) {
    return winsim::api_call("ConvertStringSecurityDescriptorToSecurityDescriptorW", FALSE, [&]() -> BOOL {
        if (!StringSecurityDescriptor || !SecurityDescriptor) return fail(ERROR_INVALID_PARAMETER);
        if (StringSDRevision != SDDL_REVISION_1) return fail(ERROR_UNKNOWN_REVISION);
        winsim::security::DescriptorBuilder descriptor;
        if (const DWORD error = winsim::security::sddl::parse_into(StringSecurityDescriptor, descriptor))
            return fail(error);
        if (!descriptor.fits_layout()) return fail(ERROR_INVALID_PARAMETER);
        const std::size_t size = descriptor.self_relative_size();
        void* block = winsim::local::alloc(size, false);
        if (!block) return fail(ERROR_NOT_ENOUGH_MEMORY);
        descriptor.write_self_relative(static_cast<BYTE*>(block));
        *SecurityDescriptor = block;
        if (SecurityDescriptorSize) *SecurityDescriptorSize = static_cast<ULONG>(size);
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
        auto sd = winsim::security::DescriptorView::read(SecurityDescriptor);
        if (!sd) return fail(ERROR_INVALID_SECURITY_DESCR);
        // Written at its greatest length first, then handed out at its own: on the stack for
        // the common sizes, in a heap block beyond them.
        wchar_t small[4096];
        std::unique_ptr<wchar_t[]> large;
        wchar_t* scratch = small;
        if (const std::size_t bound = winsim::security::sddl::format_bound(*sd); bound > std::size(small)) {
            large.reset(new (std::nothrow) wchar_t[bound]);
            if (!large) return fail(ERROR_NOT_ENOUGH_MEMORY);
            scratch = large.get();
        }
        auto length = winsim::security::sddl::format_to(*sd, SecurityInformation, scratch);
        if (auto* error = std::get_if<DWORD>(&length)) return fail(*error);
        const std::wstring_view chars(scratch, std::get<std::size_t>(length));
        wchar_t* out = winsim::local::copy_string(chars);
        if (!out) return fail(ERROR_NOT_ENOUGH_MEMORY);
        *StringSecurityDescriptor = out;
        if (StringSecurityDescriptorLen) *StringSecurityDescriptorLen = static_cast<ULONG>(chars.size() + 1);
        return TRUE;
    });
}
