#include "winsim/security/acl.h"

#include "winsim/security/descriptor_view.h"
#include "winsim/security/layout_fields.h"

#include <algorithm>
#include <cstring>

namespace winsim::security {

namespace {

constexpr std::size_t kAceHeader = 4;
constexpr std::size_t kAclHeader = 8;

using layout::read16;
using layout::write16;
using layout::write32;

bool same_guid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

}  // namespace

std::size_t Ace::size() const {
    std::size_t n = kAceHeader + 4;
    if (is_object_ace_type(type)) {
        n += 4;
        if (object_flags & ACE_OBJECT_TYPE_PRESENT) n += sizeof(GUID);
        if (object_flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) n += sizeof(GUID);
    }
    return align4(n + sid.size() + application_data.size());
}

void Ace::write(BYTE* destination) const {
    const std::size_t total = size();
    std::memset(destination, 0, total);
    BYTE* p = destination;
    p[0] = type;
    p[1] = flags;
    write16(p + 2, total);
    write32(p + 4, mask);
    p += 8;
    if (is_object_ace_type(type)) {
        write32(p, object_flags & (ACE_OBJECT_TYPE_PRESENT | ACE_INHERITED_OBJECT_TYPE_PRESENT));
        p += 4;
        if (object_flags & ACE_OBJECT_TYPE_PRESENT) {
            std::memcpy(p, &object_type, sizeof(GUID));
            p += sizeof(GUID);
        }
        if (object_flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) {
            std::memcpy(p, &inherited_object_type, sizeof(GUID));
            p += sizeof(GUID);
        }
    }
    sid.write(p);
    p += sid.size();
    if (!application_data.empty()) std::memcpy(p, application_data.data(), application_data.size());
}

bool operator==(const Ace& a, const Ace& b) {
    if (a.type != b.type || a.flags != b.flags || a.mask != b.mask || a.sid != b.sid ||
        a.application_data != b.application_data)
        return false;
    if (!is_object_ace_type(a.type)) return true;
    const DWORD present = ACE_OBJECT_TYPE_PRESENT | ACE_INHERITED_OBJECT_TYPE_PRESENT;
    if ((a.object_flags & present) != (b.object_flags & present)) return false;
    // A GUID that is not present is not part of the ACE.
    if ((a.object_flags & ACE_OBJECT_TYPE_PRESENT) && !same_guid(a.object_type, b.object_type)) return false;
    if ((a.object_flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) &&
        !same_guid(a.inherited_object_type, b.inherited_object_type))
        return false;
    return true;
}

std::size_t Acl::size() const {
    std::size_t n = kAclHeader + free_bytes;
    for (const Ace& ace : aces) n += ace.size();
    return n;
}

bool Acl::fits_layout() const {
    constexpr std::size_t kMax = 0xFFFF;
    return size() <= kMax && aces.size() <= kMax &&
           std::all_of(aces.begin(), aces.end(), [](const Ace& ace) { return ace.size() <= kMax; });
}

void Acl::write(BYTE* destination) const {
    const std::size_t total = size();
    std::memset(destination, 0, total);
    destination[0] = revision;
    write16(destination + 2, total);
    write16(destination + 4, aces.size());
    BYTE* p = destination + kAclHeader;
    for (const Ace& ace : aces) {
        ace.write(p);
        p += ace.size();
    }
}

std::vector<BYTE> Acl::bytes() const {
    std::vector<BYTE> out(size());
    write(out.data());
    return out;
}

std::optional<Ace> parse_ace(const BYTE* data, std::size_t available) {
    auto view = AceView::read(data, available);
    if (!view) return std::nullopt;
    return view->to_ace();
}

std::optional<Acl> parse_acl(const void* data, std::size_t available) {
    auto view = AclView::read(static_cast<const BYTE*>(data), available);
    if (!view) return std::nullopt;
    return view->to_acl();
}

namespace {

// The caller's ACL may lie at any alignment: its fields are read and written as bytes.
std::size_t offset_of_entry(const BYTE* acl, std::size_t index) {
    std::size_t at = kAclHeader;
    for (std::size_t i = 0; i < index; ++i) at += read16(acl + at + 2);
    return at;
}

}  // namespace

std::size_t used_bytes(const void* acl) {
    const auto* p = static_cast<const BYTE*>(acl);
    return offset_of_entry(p, read16(p + 4));
}

DWORD append_ace(void* acl, DWORD revision, const Ace& ace) {
    auto* p = static_cast<BYTE*>(acl);
    if (!acl || !AclView::read(p, read16(p + 2))) return ERROR_INVALID_ACL;
    if (revision < MIN_ACL_REVISION || revision > MAX_ACL_REVISION) return ERROR_REVISION_MISMATCH;
    const AceType* type = ace_type(ace.type);
    if (!type) return ERROR_INVALID_PARAMETER;
    if (revision < type->minimum_revision) return ERROR_REVISION_MISMATCH;
    const std::size_t used = used_bytes(p), size = ace.size();
    if (size > read16(p + 2) - used || read16(p + 4) >= 0xFFFF) return ERROR_ALLOTTED_SPACE_EXCEEDED;
    ace.write(p + used);
    write16(p + 4, read16(p + 4) + 1);
    p[0] = static_cast<BYTE>(std::max<DWORD>(p[0], revision));
    return ERROR_SUCCESS;
}

bool delete_ace(void* acl, std::size_t index) {
    auto* p = static_cast<BYTE*>(acl);
    const std::size_t count = read16(p + 4);
    if (index >= count) return false;
    const std::size_t at = offset_of_entry(p, index), size = read16(p + at + 2), used = used_bytes(p);
    std::memmove(p + at, p + at + size, used - at - size);
    // The space freed is zeroed, as all free space of an ACL this model writes is.
    std::memset(p + used - size, 0, size);
    write16(p + 4, count - 1);
    return true;
}

}  // namespace winsim::security
