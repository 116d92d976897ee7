#include "winsim/security/acl.h"

#include "winsim/security/layout_fields.h"

#include <algorithm>
#include <cstring>

namespace winsim::security {

namespace {

constexpr std::size_t kAceHeader = 4;
constexpr std::size_t kAclHeader = 8;

using layout::read16;
using layout::read32;
using layout::write16;
using layout::write32;

bool same_guid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// Types whose body is a mask and a SID, possibly followed by application data. Compound
// ACEs (type 4) and unknown types are not modelled.
bool is_known_ace_type(BYTE type) {
    return type <= SYSTEM_SCOPED_POLICY_ID_ACE_TYPE && type != ACCESS_ALLOWED_COMPOUND_ACE_TYPE;
}

// Object ACEs need an ACL of the directory-service revision.
BYTE minimum_acl_revision(BYTE ace_type) {
    return is_object_ace_type(ace_type) ? ACL_REVISION_DS : ACL_REVISION2;
}

}  // namespace

bool is_object_ace_type(BYTE type) {
    switch (type) {
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_OBJECT_ACE_TYPE:
    case SYSTEM_AUDIT_OBJECT_ACE_TYPE:
    case SYSTEM_ALARM_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
    case SYSTEM_AUDIT_CALLBACK_OBJECT_ACE_TYPE:
    case SYSTEM_ALARM_CALLBACK_OBJECT_ACE_TYPE: return true;
    default: return false;
    }
}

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
    if (!data || available < kAceHeader + 4) return std::nullopt;
    const std::size_t ace_size = read16(data + 2);
    if (ace_size < kAceHeader + 4 || ace_size > available || ace_size % 4 != 0 || !is_known_ace_type(data[0]))
        return std::nullopt;
    Ace ace;
    ace.type = data[0];
    ace.flags = data[1];
    ace.mask = read32(data + 4);
    std::size_t at = 8;
    if (is_object_ace_type(ace.type)) {
        if (ace_size < at + 4) return std::nullopt;
        ace.object_flags = read32(data + at);
        at += 4;
        for (auto [bit, guid] : {std::pair{ACE_OBJECT_TYPE_PRESENT, &ace.object_type},
                                 std::pair{ACE_INHERITED_OBJECT_TYPE_PRESENT, &ace.inherited_object_type}}) {
            if (!(ace.object_flags & bit)) continue;
            if (ace_size < at + sizeof(GUID)) return std::nullopt;
            std::memcpy(guid, data + at, sizeof(GUID));
            at += sizeof(GUID);
        }
    }
    auto sid = Sid::from_bytes(data + at, ace_size - at);
    if (!sid) return std::nullopt;
    ace.sid = std::move(*sid);
    at += ace.sid.size();
    // Whatever follows the SID is kept, so the ACE writes back to the size it declared.
    ace.application_data.assign(data + at, data + ace_size);
    return ace;
}

std::optional<Acl> parse_acl(const void* data, std::size_t available) {
    if (!data || available < kAclHeader) return std::nullopt;
    const auto* p = static_cast<const BYTE*>(data);
    Acl acl;
    acl.revision = p[0];
    const std::size_t acl_size = read16(p + 2);
    const std::size_t count = read16(p + 4);
    if (acl.revision < MIN_ACL_REVISION || acl.revision > MAX_ACL_REVISION) return std::nullopt;
    if (acl_size < kAclHeader || acl_size > available) return std::nullopt;
    std::size_t at = kAclHeader;
    acl.aces.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto ace = parse_ace(p + at, acl_size - at);
        if (!ace) return std::nullopt;
        if (acl.revision < minimum_acl_revision(ace->type)) return std::nullopt;
        at += read16(p + at + 2);
        acl.aces.push_back(std::move(*ace));
    }
    acl.free_bytes = acl_size - at;
    return acl;
}

}  // namespace winsim::security
