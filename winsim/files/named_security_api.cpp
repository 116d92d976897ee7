// Exported Get/SetNamedSecurityInfoW and Get/SetSecurityInfo for files, folders and registry
// keys, and Get/SetSecurityInfo for tokens, processes and threads. They
// return their error code rather than setting the last error.
#include "winsim/files/file_api_support.h"
#include "winsim/files/inheritance.h"
#include "winsim/files/named_objects.h"
#include "winsim/files/volume.h"
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/security/access_check.h"
#include "winsim/security/information_access.h"
#include "winsim/security/private_security.h"
#include "winsim/security/privileges.h"
#include "winsim/token/kernel_security.h"
#include "winsim/token/token.h"

#include <aclapi.h>

#include <mutex>
#include <new>
#include <optional>
#include <variant>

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

// A kernel object's own descriptor, as Get/SetSecurityInfo reach it through a handle: tokens,
// processes and threads carry one, each with its own generic rights.
struct KernelObject {
    std::shared_ptr<token::Token> token;
    std::shared_ptr<kernel::Process> process;
    std::shared_ptr<kernel::Thread> thread;
    std::shared_ptr<kernel::SecuredObject> secured;  // events, mutexes, semaphores, sections
    ACCESS_MASK access = 0;

    const GENERIC_MAPPING& mapping() const {
        if (secured) return secured->mapping();
        return token ? token::token_mapping() : process ? token::process_mapping() : token::thread_mapping();
    }
    // Empty before boot.
    std::optional<security::SecurityDescriptor> descriptor() const {
        if (token) return token->descriptor();
        auto sd = secured   ? token::security_of(*secured)
                  : process ? token::security_of(*process)
                            : token::security_of(*thread);
        if (!sd) return std::nullopt;
        return *sd;
    }
    template <class Change>
    bool change(Change&& change) const {
        if (token) {
            token->change_descriptor(change);
            return true;
        }
        if (secured) return token::change_security(*secured, change);
        return process ? token::change_security(*process, change) : token::change_security(*thread, change);
    }
};

// ERROR_INVALID_HANDLE for a handle that is not open, ERROR_INVALID_PARAMETER for one to an
// object that keeps no descriptor here.
DWORD kernel_object(HANDLE handle, KernelObject& out) {
    auto entry = kernel::lookup(handle);
    if (!entry) return ERROR_INVALID_HANDLE;
    out.access = entry->access;
    out.token = kernel::lookup_as<token::Token>(handle);
    if (!out.token) out.process = kernel::lookup_as<kernel::Process>(handle);
    if (!out.token && !out.process) out.thread = kernel::lookup_as<kernel::Thread>(handle);
    if (!out.token && !out.process && !out.thread) out.secured = kernel::lookup_as<kernel::SecuredObject>(handle);
    if (!out.token && !out.process && !out.thread && !out.secured) return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

DWORD get_kernel_security(HANDLE handle, SECURITY_INFORMATION information, PSID* owner, PSID* group,
                          PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
    KernelObject object;
    if (DWORD error = kernel_object(handle, object)) return error;
    const ACCESS_MASK needed = security::reading_access(information);
    if ((object.access & needed) != needed) return ERROR_ACCESS_DENIED;
    const auto sd = object.descriptor();
    if (!sd) return ERROR_NO_TOKEN;
    return hand_out_asked(files::parts_of(*sd, information), information, owner, group, dacl, sacl,
                          descriptor);
}

// `object` with the parts `information` names taken from `modification`, generic rights
// mapped with `mapping`. The label and the audit entries share the SACL: setting one keeps the
// other. A kernel object has no parent, so nothing is inherited.
security::SecurityDescriptor changed_kernel_descriptor(const security::SecurityDescriptor& object,
                                                       SECURITY_INFORMATION information,
                                                       const security::SecurityDescriptor& modification,
                                                       const GENERIC_MAPPING& mapping) {
    // The owner was checked before; the SACL is merged below.
    const SECURITY_INFORMATION composed =
        information & ~(OWNER_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION);
    auto result = security::compose_modified(object, composed, modification, nullptr, mapping);
    security::SecurityDescriptor sd = std::get<security::SecurityDescriptor>(std::move(result));
    if (information & OWNER_SECURITY_INFORMATION) sd.owner = modification.owner;
    const bool sets_audit = information & SACL_SECURITY_INFORMATION;
    const bool sets_label = information & LABEL_SECURITY_INFORMATION;
    if (sets_audit || sets_label) {
        security::Acl acl;
        for (auto& ace : files::sacl_entries(sets_label ? modification : object, true))
            acl.aces.push_back(ace);
        for (auto& ace : files::sacl_entries(sets_audit ? modification : object, false)) {
            ace.mask = security::map_generic(ace.mask, mapping);
            acl.aces.push_back(ace);
        }
        // The SACL's presence is the audit side's; a null one with no label left stays null.
        const bool present = sets_audit ? modification.sacl_present() : object.sacl_present();
        if (!acl.aces.empty() || (present && (modification.sacl || !sets_audit))) {
            sd.sacl = std::move(acl);
            sd.control |= SE_SACL_PRESENT;
        } else {
            sd.sacl.reset();
            sd.control = present ? (sd.control | SE_SACL_PRESENT) : (sd.control & ~SE_SACL_PRESENT);
        }
    }
    return sd;
}

DWORD set_kernel_security(HANDLE handle, SECURITY_INFORMATION information,
                          const security::SecurityDescriptor& modification) {
    KernelObject object;
    if (DWORD error = kernel_object(handle, object)) return error;
    const ACCESS_MASK needed = security::writing_access(information);
    if ((object.access & needed) != needed) return ERROR_ACCESS_DENIED;
    if ((information & OWNER_SECURITY_INFORMATION) && !modification.owner) return ERROR_INVALID_OWNER;
    if ((information & GROUP_SECURITY_INFORMATION) && !modification.group) return ERROR_INVALID_PRIMARY_GROUP;
    // The caller's token is read here, outside the object's lock: it may be the object itself.
    auto caller = files::caller_token();
    if (!caller) return caller.error;
    if ((information & OWNER_SECURITY_INFORMATION) && !files::may_own(*caller, *modification.owner))
        return ERROR_INVALID_OWNER;
    // Asked again though the handle's ACCESS_SYSTEM_SECURITY needed it: it may have been
    // switched off since.
    if ((information & SACL_SECURITY_INFORMATION) &&
        !token::holds_enabled_privilege(*caller, security::kSecurityPrivilege))
        return ERROR_PRIVILEGE_NOT_HELD;
    if (information & LABEL_SECURITY_INFORMATION)
        if (DWORD refused = files::check_labels(files::sacl_entries(modification, true), *caller))
            return refused;
    const GENERIC_MAPPING& mapping = object.mapping();
    bool fits = true;
    const bool changed = object.change([&](const security::SecurityDescriptor& current) {
        auto sd = changed_kernel_descriptor(current, information, modification, mapping);
        fits = sd.fits_layout();
        return fits ? sd : current;
    });
    if (!changed) return ERROR_NO_TOKEN;
    return fits ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

std::mutex registry_lock;
files::NamedObjectKind registry_keys;

files::NamedObjectKind installed_registry_keys() {
    std::lock_guard guard(registry_lock);
    return registry_keys;
}

bool is_registry(SE_OBJECT_TYPE type) {
    return type == SE_REGISTRY_KEY || type == SE_REGISTRY_WOW64_32KEY || type == SE_REGISTRY_WOW64_64KEY;
}

}  // namespace

void files::install_registry_keys(NamedObjectKind kind) {
    std::lock_guard guard(registry_lock);
    registry_keys = kind;
}

WINSIM_FAULTABLE("GetNamedSecurityInfoW");
WINSIM_API DWORD WINAPI GetNamedSecurityInfoW(LPCWSTR pObjectName, SE_OBJECT_TYPE ObjectType,
                                              SECURITY_INFORMATION SecurityInfo, PSID* ppsidOwner,
                                              PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl,
                                              PSECURITY_DESCRIPTOR* ppSecurityDescriptor) {
    return winsim::status_call("GetNamedSecurityInfoW", [&]() -> DWORD {
        if (DWORD error = check_outputs(ppsidOwner, ppsidGroup, ppDacl, ppSacl, ppSecurityDescriptor))
            return error;
        const auto keys = installed_registry_keys();
        if (pObjectName && is_registry(ObjectType) && keys.get) {
            auto token = files::caller_token();
            if (!token) return token.error;
            security::SecurityDescriptor sd;
            if (DWORD error = keys.get(pObjectName, SecurityInfo, *token, sd)) return error;
            return hand_out_asked(sd, SecurityInfo, ppsidOwner, ppsidGroup, ppDacl, ppSacl, ppSecurityDescriptor);
        }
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
        const auto keys = installed_registry_keys();
        if (pObjectName && is_registry(ObjectType) && keys.set) {
            const auto modification = files::modification_of(SecurityInfo, psidOwner, psidGroup, pDacl, pSacl);
            if (!modification) return modification.error();
            auto token = files::caller_token();
            if (!token) return token.error;
            return keys.set(pObjectName, SecurityInfo, *modification, *token);
        }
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
        if (ObjectType == SE_KERNEL_OBJECT)
            return get_kernel_security(handle, SecurityInfo, ppsidOwner, ppsidGroup, ppDacl, ppSacl,
                                       ppSecurityDescriptor);
        if (is_registry(ObjectType)) {
            const auto keys = installed_registry_keys();
            if (!keys.get_by_handle) return ERROR_INVALID_PARAMETER;
            security::SecurityDescriptor sd;
            if (DWORD error = keys.get_by_handle(static_cast<HKEY>(handle), SecurityInfo, sd)) return error;
            return hand_out_asked(sd, SecurityInfo, ppsidOwner, ppsidGroup, ppDacl, ppSacl,
                                  ppSecurityDescriptor);
        }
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
        if (ObjectType == SE_KERNEL_OBJECT) {
            const auto modification =
                files::modification_of(SecurityInfo, psidOwner, psidGroup, pDacl, pSacl);
            if (!modification) return modification.error();
            return set_kernel_security(handle, SecurityInfo, *modification);
        }
        if (is_registry(ObjectType)) {
            const auto keys = installed_registry_keys();
            if (!keys.set_by_handle) return ERROR_INVALID_PARAMETER;
            const auto modification =
                files::modification_of(SecurityInfo, psidOwner, psidGroup, pDacl, pSacl);
            if (!modification) return modification.error();
            return keys.set_by_handle(static_cast<HKEY>(handle), SecurityInfo, *modification);
        }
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
