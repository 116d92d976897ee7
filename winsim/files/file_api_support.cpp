#include "winsim/files/file_api_support.h"

#include "winsim/kernel/local_memory.h"
#include "winsim/security/layout_fields.h"
#include "winsim/token/token.h"

#include <cstring>

namespace winsim::files {

token::ActingIdentity caller_token() { return token::acting_identity(); }

Result<std::optional<security::SecurityDescriptor>> creator_descriptor(
    const SECURITY_ATTRIBUTES* attributes) {
    if (!attributes || !attributes->lpSecurityDescriptor)
        return std::optional<security::SecurityDescriptor>{};
    auto sd = security::read_descriptor(attributes->lpSecurityDescriptor);
    if (!sd) return Refusal{ERROR_INVALID_SECURITY_DESCR};
    return sd;
}

namespace {

Result<security::Acl> read_acl(PACL pointer) {
    // The ACL's own header says how long it is.
    auto acl =
        security::parse_acl(pointer, security::layout::read16(reinterpret_cast<const BYTE*>(pointer) + 2));
    if (!acl) return Refusal{ERROR_INVALID_ACL};
    return std::move(*acl);
}

}  // namespace

Result<security::SecurityDescriptor> modification_of(SECURITY_INFORMATION information, PSID owner, PSID group,
                                                     PACL dacl, PACL sacl) {
    security::SecurityDescriptor out;
    if (information & OWNER_SECURITY_INFORMATION) {
        if (!owner) return Refusal{ERROR_INVALID_PARAMETER};
        out.owner = security::Sid::from_bytes(owner);
        if (!out.owner) return Refusal{ERROR_INVALID_SID};
    }
    if (information & GROUP_SECURITY_INFORMATION) {
        if (!group) return Refusal{ERROR_INVALID_PARAMETER};
        out.group = security::Sid::from_bytes(group);
        if (!out.group) return Refusal{ERROR_INVALID_SID};
    }
    // A null ACL pointer for a named ACL is a null ACL: present, without entries to check.
    const auto read_into = [](PACL pointer, std::optional<security::Acl>& acl) -> DWORD {
        if (!pointer) return ERROR_SUCCESS;
        auto read = read_acl(pointer);
        if (!read) return read.error();
        acl = std::move(*read);
        return ERROR_SUCCESS;
    };
    if (information & DACL_SECURITY_INFORMATION) {
        out.control |= SE_DACL_PRESENT;
        if (DWORD error = read_into(dacl, out.dacl)) return Refusal{error};
    }
    // A label comes in the SACL, alone or beside the audit entries.
    if (information & (SACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION)) {
        out.control |= SE_SACL_PRESENT;
        if (DWORD error = read_into(sacl, out.sacl)) return Refusal{error};
    }
    return out;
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
    if (descriptor) *descriptor = block;
    return ERROR_SUCCESS;
}

}  // namespace winsim::files
