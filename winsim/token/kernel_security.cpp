#include "winsim/token/kernel_security.h"

#include "winsim/security/access_check.h"

#include "winsim/security/privileges.h"

#include <winsim/api/process.h>


namespace winsim::token {

namespace {

// Rights that the public headers do not name.
constexpr ACCESS_MASK kProcessCreateThread = 0x0002, kProcessVmOperation = 0x0008, kProcessVmRead = 0x0010,
                      kProcessVmWrite = 0x0020, kProcessDupHandle = 0x0040, kProcessCreateProcess = 0x0080,
                      kProcessSetQuota = 0x0100, kProcessSetInformation = 0x0200,
                      kProcessSuspendResume = 0x0800;
constexpr ACCESS_MASK kThreadTerminate = 0x0001, kThreadSuspendResume = 0x0002, kThreadGetContext = 0x0008,
                      kThreadSetContext = 0x0010, kThreadSetInformation = 0x0020,
                      kThreadSetLimitedInformation = 0x0400;

std::shared_ptr<const security::SecurityDescriptor> typed(std::shared_ptr<const void> stored) {
    return std::static_pointer_cast<const security::SecurityDescriptor>(std::move(stored));
}

// Only descriptors are stored in these slots.
std::shared_ptr<const security::SecurityDescriptor> stored_or_default(kernel::SecuritySlot& slot,
                                                                      const kernel::Process* process,
                                                                      const GENERIC_MAPPING& mapping) {
    if (auto stored = slot.get()) return typed(std::move(stored));
    const auto creator = process ? primary_token(*process) : nullptr;
    if (!creator) return nullptr;
    return typed(slot.get_or_set(
        std::make_shared<const security::SecurityDescriptor>(default_object_security(*creator, mapping))));
}

}  // namespace

const GENERIC_MAPPING& process_mapping() {
    static const GENERIC_MAPPING mapping{
        STANDARD_RIGHTS_READ | kProcessVmRead | PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION,
        STANDARD_RIGHTS_WRITE | kProcessCreateThread | kProcessVmOperation | kProcessVmWrite |
            kProcessDupHandle | kProcessCreateProcess | kProcessSetQuota | kProcessSetInformation |
            kProcessSuspendResume,
        STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
        PROCESS_ALL_ACCESS};
    return mapping;
}

const GENERIC_MAPPING& thread_mapping() {
    static const GENERIC_MAPPING mapping{
        STANDARD_RIGHTS_READ | kThreadGetContext | THREAD_QUERY_INFORMATION |
            THREAD_QUERY_LIMITED_INFORMATION,
        STANDARD_RIGHTS_WRITE | kThreadTerminate | kThreadSuspendResume | kThreadSetContext |
            kThreadSetInformation | kThreadSetLimitedInformation,
        STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, THREAD_ALL_ACCESS};
    return mapping;
}

security::SecurityDescriptor default_object_security(const Token& creator, const GENERIC_MAPPING& mapping) {
    security::SecurityDescriptor sd;
    auto defaults = security::object_defaults(creator);
    sd.owner = std::move(defaults.owner);
    sd.group = std::move(defaults.primary_group);
    if (defaults.default_dacl) {
        security::Acl dacl = std::move(*defaults.default_dacl);
        for (auto& ace : dacl.aces) ace.mask = security::map_generic(ace.mask, mapping);
        sd.dacl = std::move(dacl);
        sd.control |= SE_DACL_PRESENT;
    }
    if (const auto label = security::integrity_label_sid(creator)) {
        security::Acl sacl;
        sacl.aces.push_back({.type = SYSTEM_MANDATORY_LABEL_ACE_TYPE,
                             .mask = SYSTEM_MANDATORY_LABEL_NO_WRITE_UP | SYSTEM_MANDATORY_LABEL_NO_READ_UP,
                             .sid = *label});
        sd.sacl = std::move(sacl);
        sd.control |= SE_SACL_PRESENT;
    }
    return sd;
}

void set_security(kernel::SecuritySlot& slot, security::SecurityDescriptor descriptor) {
    slot.replace(slot.get(), std::make_shared<const security::SecurityDescriptor>(std::move(descriptor)));
}

// The running process's comes from its logon token.
std::shared_ptr<const security::SecurityDescriptor> security_of(kernel::Process& process) {
    return stored_or_default(process.security, &process, process_mapping());
}

std::shared_ptr<const security::SecurityDescriptor> security_of(kernel::Thread& thread) {
    const auto process = kernel::current_process();
    return stored_or_default(thread.security, process.get(), thread_mapping());
}

std::shared_ptr<const security::SecurityDescriptor> security_of(kernel::SecuredObject& object) {
    return typed(object.security.get());
}

security::Composed new_object_security(const security::SecurityDescriptor* creator, const Token& token,
                                       const GENERIC_MAPPING& mapping) {
    return security::compose_new(nullptr, creator, false, &token, mapping);
}

DWORD open_access(const security::SecurityDescriptor& descriptor, const GENERIC_MAPPING& mapping,
                  ACCESS_MASK desired, bool debug_bypass, ACCESS_MASK& granted) {
    const auto identity = acting_identity();
    if (!identity) return identity.error;
    const ACCESS_MASK mapped = security::map_generic(desired, mapping);
    if (debug_bypass && holds_enabled_privilege(*identity, security::privilege_luid(L"SeDebugPrivilege"))) {
        granted = (mapped & MAXIMUM_ALLOWED) ? mapping.GenericAll : mapped;
        return ERROR_SUCCESS;
    }
    const auto check = security::check_access(descriptor, *identity, mapped, mapping);
    if (check.error != ERROR_SUCCESS) return check.error;
    if (!check.granted) return check.denial;
    granted = check.granted_access;
    return ERROR_SUCCESS;
}

}  // namespace winsim::token
