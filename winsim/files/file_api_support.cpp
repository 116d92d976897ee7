#include "winsim/files/file_api_support.h"

#include "winsim/kernel/local_memory.h"
#include "winsim/security/layout_fields.h"
#include "winsim/token/token.h"

#include <cstring>

namespace winsim::files {

token::ActingIdentity caller_token() { return token::acting_identity(); }

DWORD creator_descriptor(const SECURITY_ATTRIBUTES* attributes,
                         std::optional<security::SecurityDescriptor>& out) {
    out.reset();
    if (!attributes || !attributes->lpSecurityDescriptor) return ERROR_SUCCESS;
    out = security::read_descriptor(attributes->lpSecurityDescriptor);
    return out ? ERROR_SUCCESS : ERROR_INVALID_SECURITY_DESCR;
}

namespace {

DWORD read_acl(PACL pointer, std::optional<security::Acl>& out) {
    // The ACL's own header says how long it is.
    out = security::parse_acl(pointer, security::layout::read16(reinterpret_cast<const BYTE*>(pointer) + 2));
    return out ? ERROR_SUCCESS : ERROR_INVALID_ACL;
}

}  // namespace

DWORD modification_of(SECURITY_INFORMATION information, PSID owner, PSID group, PACL dacl, PACL sacl,
                      security::SecurityDescriptor& out) {
    out = {};
    if (information & OWNER_SECURITY_INFORMATION) {
        if (!owner) return ERROR_INVALID_PARAMETER;
        out.owner = security::Sid::from_bytes(owner);
        if (!out.owner) return ERROR_INVALID_SID;
    }
    if (information & GROUP_SECURITY_INFORMATION) {
        if (!group) return ERROR_INVALID_PARAMETER;
        out.group = security::Sid::from_bytes(group);
        if (!out.group) return ERROR_INVALID_SID;
    }
    if (information & DACL_SECURITY_INFORMATION) {
        out.control |= SE_DACL_PRESENT;
        if (dacl)
            if (DWORD error = read_acl(dacl, out.dacl)) return error;
    }
    // A label comes in the SACL, alone or beside the audit entries.
    if (information & (SACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION)) {
        out.control |= SE_SACL_PRESENT;
        if (sacl)
            if (DWORD error = read_acl(sacl, out.sacl)) return error;
    }
    return ERROR_SUCCESS;
}

DWORD hand_out(const security::SecurityDescriptor& sd, PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
               PSECURITY_DESCRIPTOR* descriptor) {
    const std::vector<BYTE> bytes = sd.self_relative();
    auto* block = static_cast<BYTE*>(local::alloc(bytes.size(), false));
    if (!block) return ERROR_NOT_ENOUGH_MEMORY;
    std::memcpy(block, bytes.data(), bytes.size());
    SECURITY_DESCRIPTOR_RELATIVE header;
    std::memcpy(&header, block, sizeof header);
    auto at = [block](DWORD offset) -> BYTE* { return offset ? block + offset : nullptr; };
    if (owner) *owner = at(header.Owner);
    if (group) *group = at(header.Group);
    if (dacl) *dacl = reinterpret_cast<PACL>(at(header.Dacl));
    if (sacl) *sacl = reinterpret_cast<PACL>(at(header.Sacl));
    *descriptor = block;
    return ERROR_SUCCESS;
}

}  // namespace winsim::files
