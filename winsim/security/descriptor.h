// Security descriptors as values, read from and written to Windows' absolute and
// self-relative layouts.
#pragma once

#include "winsim/security/acl.h"

#include <optional>
#include <vector>

namespace winsim::security {

struct SecurityDescriptor {
    // Control bits as Windows keeps them, SE_SELF_RELATIVE aside. SE_DACL_PRESENT with no
    // `dacl` is a null DACL (everyone allowed); likewise for the SACL.
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    std::optional<Sid> owner;
    std::optional<Sid> group;
    std::optional<Acl> dacl;
    std::optional<Acl> sacl;

    bool dacl_present() const { return (control & SE_DACL_PRESENT) != 0; }
    bool sacl_present() const { return (control & SE_SACL_PRESENT) != 0; }

    // Windows' self-relative layout: the header, then SACL, DACL, owner and group.
    std::vector<BYTE> self_relative() const;
    // Whether every ACL it holds fits the 16-bit fields of its layout.
    bool fits_layout() const;
    std::size_t self_relative_size() const;
    void write_self_relative(BYTE* destination) const;  // exactly self_relative_size() bytes

    friend bool operator==(const SecurityDescriptor&, const SecurityDescriptor&) = default;
};

// Reads a descriptor in either layout from caller memory; empty when it is not valid (bad
// revision, malformed parts). A self-relative one must fit in `available` bytes.
std::optional<SecurityDescriptor> read_descriptor(const void* data, std::size_t available = SIZE_MAX);

}  // namespace winsim::security
