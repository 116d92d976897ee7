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

Acl merge_changes(const Acl& old, std::span<const ExplicitChange> changes) {
    using Mode = ExplicitChange::Mode;
    std::vector<Ace> kept = old.aces, denies, allows, audits;
    // The entry a change makes, but for its mask.
    const auto entry_of = [](const ExplicitChange& c, BYTE plain_type, BYTE object_type, BYTE flags) {
        Ace ace;
        ace.type = c.object ? object_type : plain_type;
        ace.flags = flags;
        ace.sid = c.sid;
        if (c.object) {
            ace.object_flags = c.objects_present & (ACE_OBJECT_TYPE_PRESENT | ACE_INHERITED_OBJECT_TYPE_PRESENT);
            ace.object_type = c.object_type;
            ace.inherited_object_type = c.inherited_object_type;
        }
        return ace;
    };
    // Whether `ace` is an explicit entry of the change's trustee: every entry of its SID for a
    // plain trustee, the object entries of the same object types for an object trustee.
    const auto of_trustee = [&](const Ace& ace, const ExplicitChange& c) {
        if ((ace.flags & INHERITED_ACE) || ace.sid != c.sid) return false;
        if (!c.object) return true;
        if (!is_object_ace_type(ace.type)) return false;
        Ace probe = entry_of(c, ace.type, ace.type, ace.flags);
        probe.mask = ace.mask;
        probe.application_data = ace.application_data;
        return probe == ace;
    };
    const auto remove = [&](std::vector<Ace>& list, const ExplicitChange& c, std::initializer_list<BYTE> types) {
        std::erase_if(list, [&](const Ace& ace) {
            return of_trustee(ace, c) && std::find(types.begin(), types.end(), ace.type) != types.end();
        });
    };
    // Widens an explicit entry like the one the change makes, old or new, else adds one.
    const auto add = [&](std::vector<Ace>& fresh, const ExplicitChange& c, BYTE plain_type, BYTE object_type,
                         BYTE flags) {
        Ace ace = entry_of(c, plain_type, object_type, flags);
        for (auto* list : {&kept, &fresh})
            for (Ace& existing : *list) {
                if (existing.flags & INHERITED_ACE) continue;
                ace.mask = existing.mask;
                ace.application_data = existing.application_data;
                if (existing == ace) {
                    existing.mask |= c.mask;
                    return;
                }
            }
        ace.mask = c.mask;
        ace.application_data.clear();
        fresh.push_back(std::move(ace));
    };
    for (const ExplicitChange& c : changes) {
        switch (c.mode) {
        case Mode::Revoke:
            remove(kept, c, {ACCESS_ALLOWED_ACE_TYPE, ACCESS_ALLOWED_OBJECT_ACE_TYPE, SYSTEM_AUDIT_ACE_TYPE,
                             SYSTEM_AUDIT_OBJECT_ACE_TYPE});
            remove(allows, c, {ACCESS_ALLOWED_ACE_TYPE, ACCESS_ALLOWED_OBJECT_ACE_TYPE});
            remove(audits, c, {SYSTEM_AUDIT_ACE_TYPE, SYSTEM_AUDIT_OBJECT_ACE_TYPE});
            break;
        case Mode::Set:
            remove(kept, c, {ACCESS_ALLOWED_ACE_TYPE, ACCESS_ALLOWED_OBJECT_ACE_TYPE, ACCESS_DENIED_ACE_TYPE,
                             ACCESS_DENIED_OBJECT_ACE_TYPE});
            remove(allows, c, {ACCESS_ALLOWED_ACE_TYPE, ACCESS_ALLOWED_OBJECT_ACE_TYPE});
            remove(denies, c, {ACCESS_DENIED_ACE_TYPE, ACCESS_DENIED_OBJECT_ACE_TYPE});
            add(allows, c, ACCESS_ALLOWED_ACE_TYPE, ACCESS_ALLOWED_OBJECT_ACE_TYPE, c.inheritance);
            break;
        case Mode::Grant:
            add(allows, c, ACCESS_ALLOWED_ACE_TYPE, ACCESS_ALLOWED_OBJECT_ACE_TYPE, c.inheritance);
            break;
        case Mode::Deny:
            add(denies, c, ACCESS_DENIED_ACE_TYPE, ACCESS_DENIED_OBJECT_ACE_TYPE, c.inheritance);
            break;
        case Mode::AuditSuccess:
        case Mode::AuditFailure:
        case Mode::AuditBoth: {
            const BYTE flags = (c.mode != Mode::AuditFailure ? SUCCESSFUL_ACCESS_ACE_FLAG : 0) |
                               (c.mode != Mode::AuditSuccess ? FAILED_ACCESS_ACE_FLAG : 0);
            add(audits, c, SYSTEM_AUDIT_ACE_TYPE, SYSTEM_AUDIT_OBJECT_ACE_TYPE, static_cast<BYTE>(c.inheritance | flags));
            break;
        }
        }
    }
    Acl out;
    out.revision = old.revision;
    out.aces = std::move(audits);
    out.aces.insert(out.aces.end(), denies.begin(), denies.end());
    // The new allow entries go before the first old allow entry, or before the inherited ones.
    const auto before = std::find_if(kept.begin(), kept.end(), [](const Ace& ace) {
        return (ace.flags & INHERITED_ACE) || ace.type == ACCESS_ALLOWED_ACE_TYPE ||
               ace.type == ACCESS_ALLOWED_OBJECT_ACE_TYPE;
    });
    out.aces.insert(out.aces.end(), kept.begin(), before);
    out.aces.insert(out.aces.end(), allows.begin(), allows.end());
    out.aces.insert(out.aces.end(), before, kept.end());
    for (const Ace& ace : out.aces)
        if (const AceType* type = ace_type(ace.type); type && type->minimum_revision > out.revision)
            out.revision = type->minimum_revision;
    return out;
}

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
