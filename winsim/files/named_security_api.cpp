// Exported Get/SetNamedSecurityInfoW and Get/SetSecurityInfo for files and folders, and
// GetSecurityInfo for tokens. They
// return their error code rather than setting the last error.
#include "winsim/files/file_api_support.h"
#include "winsim/files/volume.h"
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/token/token.h"

#include <aclapi.h>

#include <new>

using namespace winsim;

namespace {

// Windows hands out the parts without the result block too (which the caller then cannot
// free: it stays allocated, and shows among the unfreed blocks); with neither there is
// nothing to hand out.
DWORD check_outputs(PSID* owner, PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
    if (!descriptor && !owner && !group && !dacl && !sacl) return ERROR_INVALID_PARAMETER;
    for (PSID* part : {owner, group})
        if (part) *part = nullptr;
    for (PACL* part : {dacl, sacl})
        if (part) *part = nullptr;
    if (descriptor) *descriptor = nullptr;
    return ERROR_SUCCESS;
}

// Only the parts that were asked for are pointed at.
DWORD hand_out_asked(const security::SecurityDescriptor& sd, SECURITY_INFORMATION information, PSID* owner,
                     PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
    owner = (information & OWNER_SECURITY_INFORMATION) ? owner : nullptr;
    group = (information & GROUP_SECURITY_INFORMATION) ? group : nullptr;
    dacl = (information & DACL_SECURITY_INFORMATION) ? dacl : nullptr;
    sacl = (information & (SACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION)) ? sacl : nullptr;
    // A block nobody receives a pointer into would only be lost.
    if (!descriptor && !owner && !group && !dacl && !sacl) return ERROR_SUCCESS;
    return files::hand_out(sd, owner, group, dacl, sacl, descriptor);
}

// A token's own descriptor, the one opening and using it is checked against, through a
// handle that holds READ_CONTROL (ACCESS_SYSTEM_SECURITY for its SACL). Processes and threads
// carry no descriptor in this model, so their handles are not answered.
DWORD token_security(HANDLE handle, SECURITY_INFORMATION information, PSID* owner, PSID* group, PACL* dacl,
                     PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
    ACCESS_MASK access = 0;
    auto token = kernel::lookup_as<token::Token>(handle, &access);
    if (!token) return kernel::lookup(handle) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE;
    ACCESS_MASK needed = 0;
    if (information & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                       LABEL_SECURITY_INFORMATION))
        needed |= READ_CONTROL;
    if (information & SACL_SECURITY_INFORMATION) needed |= ACCESS_SYSTEM_SECURITY;
    if ((access & needed) != needed) return ERROR_ACCESS_DENIED;
    return hand_out_asked(files::parts_of(token->security, information), information, owner, group, dacl, sacl,
                          descriptor);
}

}  // namespace

WINSIM_FAULTABLE("GetNamedSecurityInfoW");
WINSIM_API DWORD WINAPI GetNamedSecurityInfoW(LPCWSTR pObjectName, SE_OBJECT_TYPE ObjectType,
                                              SECURITY_INFORMATION SecurityInfo, PSID* ppsidOwner,
                                              PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl,
                                              PSECURITY_DESCRIPTOR* ppSecurityDescriptor) {
    return winsim::status_call("GetNamedSecurityInfoW", [&]() -> DWORD {
        if (DWORD error = check_outputs(ppsidOwner, ppsidGroup, ppDacl, ppSacl, ppSecurityDescriptor))
            return error;
        if (!pObjectName || ObjectType != SE_FILE_OBJECT) return ERROR_INVALID_PARAMETER;
        auto token = files::caller_token();
        if (!token) return token.error;
        const auto sd = files::get_security(pObjectName, SecurityInfo, *token);
        if (!sd) return sd.error();
        return hand_out_asked(*sd, SecurityInfo, ppsidOwner, ppsidGroup, ppDacl, ppSacl,
                              ppSecurityDescriptor);
    });
}

WINSIM_FAULTABLE("SetNamedSecurityInfoW");
WINSIM_API DWORD WINAPI SetNamedSecurityInfoW(LPWSTR pObjectName, SE_OBJECT_TYPE ObjectType,
                                              SECURITY_INFORMATION SecurityInfo, PSID psidOwner,
                                              PSID psidGroup, PACL pDacl, PACL pSacl) {
    return winsim::status_call("SetNamedSecurityInfoW", [&]() -> DWORD {
        if (!pObjectName || ObjectType != SE_FILE_OBJECT) return ERROR_INVALID_PARAMETER;
        const auto modification = files::modification_of(SecurityInfo, psidOwner, psidGroup, pDacl, pSacl);
        if (!modification) return modification.error();
        auto token = files::caller_token();
        if (!token) return token.error;
        return files::set_security(pObjectName, SecurityInfo, *modification, *token, true);
    });
}

WINSIM_FAULTABLE("GetSecurityInfo");
WINSIM_API DWORD WINAPI GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE ObjectType,
                                        SECURITY_INFORMATION SecurityInfo, PSID* ppsidOwner, PSID* ppsidGroup,
                                        PACL* ppDacl, PACL* ppSacl,
                                        PSECURITY_DESCRIPTOR* ppSecurityDescriptor) {
    return winsim::status_call("GetSecurityInfo", [&]() -> DWORD {
        if (DWORD error = check_outputs(ppsidOwner, ppsidGroup, ppDacl, ppSacl, ppSecurityDescriptor))
            return error;
        if (ObjectType == SE_KERNEL_OBJECT) return token_security(handle, SecurityInfo, ppsidOwner, ppsidGroup,
                                                                  ppDacl, ppSacl, ppSecurityDescriptor);
        if (ObjectType != SE_FILE_OBJECT) return ERROR_INVALID_PARAMETER;
        auto file = kernel::lookup_as<files::OpenFile>(handle);
        if (!file) return ERROR_INVALID_HANDLE;
        const auto sd = files::get_security(*file, SecurityInfo);
        if (!sd) return sd.error();
        return hand_out_asked(*sd, SecurityInfo, ppsidOwner, ppsidGroup, ppDacl, ppSacl,
                              ppSecurityDescriptor);
    });
}

WINSIM_FAULTABLE("SetSecurityInfo");
WINSIM_API DWORD WINAPI SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE ObjectType,
                                        SECURITY_INFORMATION SecurityInfo, PSID psidOwner, PSID psidGroup,
                                        PACL pDacl, PACL pSacl) {
    return winsim::status_call("SetSecurityInfo", [&]() -> DWORD {
        if (ObjectType != SE_FILE_OBJECT) return ERROR_INVALID_PARAMETER;
        auto file = kernel::lookup_as<files::OpenFile>(handle);
        if (!file) return ERROR_INVALID_HANDLE;
        const auto modification = files::modification_of(SecurityInfo, psidOwner, psidGroup, pDacl, pSacl);
        if (!modification) return modification.error();
        auto token = files::caller_token();
        if (!token) return token.error;
        return files::set_security(*file, SecurityInfo, *modification, *token);
    });
}
