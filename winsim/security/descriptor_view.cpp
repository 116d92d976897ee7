#include "winsim/security/descriptor_view.h"

#include <algorithm>
#include <array>
#include <utility>
#include <cstring>
#include <span>

namespace winsim::security {

namespace {

using layout::read16;
using layout::read32;
using layout::write16;
using layout::write32;

constexpr std::size_t kAclHeader = sizeof(ACL);
constexpr std::size_t kRelativeHeader = sizeof(SECURITY_DESCRIPTOR_RELATIVE);
constexpr DWORD kGuidBits = ACE_OBJECT_TYPE_PRESENT | ACE_INHERITED_OBJECT_TYPE_PRESENT;

std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

GUID read_guid(const BYTE* p) {
    GUID guid;
    std::memcpy(&guid, p, sizeof guid);
    return guid;
}

}  // namespace

uint64_t SidView::authority() const {
    uint64_t authority = 0;
    for (int i = 2; i < 8; ++i) authority = (authority << 8) | p_[i];
    return authority;
}

Sid SidView::to_sid() const {
    uint32_t sub[SID_MAX_SUB_AUTHORITIES];
    for (std::size_t i = 0; i < count(); ++i) sub[i] = sub_authority(i);
    return Sid(authority(), std::span<const uint32_t>(sub, count()));
}

bool SidView::operator==(const SidView& other) const { return std::memcmp(p_, other.p_, size()) == 0; }

bool SidView::operator==(const Sid& sid) const {
    const auto& sub = sid.sub_authorities();
    if (count() != sub.size() || authority() != sid.authority()) return false;
    for (std::size_t i = 0; i < sub.size(); ++i)
        if (sub_authority(i) != sub[i]) return false;
    return true;
}

std::optional<AceView> AceView::read(const BYTE* data, std::size_t available) {
    if (!data || !ace_fits(data, available)) return std::nullopt;
    return AceView(data);
}

std::optional<GUID> AceView::object_type() const {
    if (!info().object || !(object_flags() & ACE_OBJECT_TYPE_PRESENT)) return std::nullopt;
    return read_guid(p_ + 12);
}

std::optional<GUID> AceView::inherited_object_type() const {
    if (!info().object || !(object_flags() & ACE_INHERITED_OBJECT_TYPE_PRESENT)) return std::nullopt;
    return read_guid(p_ + 12 + (object_flags() & ACE_OBJECT_TYPE_PRESENT ? sizeof(GUID) : 0));
}

Ace AceView::to_ace() const {
    Ace ace;
    ace.type = type();
    ace.flags = flags();
    ace.mask = mask();
    if (info().object) {
        ace.object_flags = object_flags();
        if (auto guid = object_type()) ace.object_type = *guid;
        if (auto guid = inherited_object_type()) ace.inherited_object_type = *guid;
    }
    const SidView sid_view = sid();
    ace.sid = sid_view.to_sid();
    // Whatever follows the SID is kept, so the ACE writes back to the size it declared.
    const BYTE* after = sid_view.data() + sid_view.size();
    ace.application_data.assign(after, p_ + size());
    return ace;
}

bool AclView::header_fits(const BYTE* data, std::size_t available) {
    if (!data || available < kAclHeader) return false;
    const std::size_t acl_size = read16(data + 2);
    return data[0] >= MIN_ACL_REVISION && data[0] <= MAX_ACL_REVISION && acl_size >= kAclHeader &&
           acl_size <= available;
}

bool AclView::entries_fit(const BYTE* data, std::size_t& at, std::size_t left) {
    const BYTE revision = data[0];
    const std::size_t acl_size = read16(data + 2);
    for (; left; --left) {
        const BYTE* ace = data + at;
        if (!ace_fits(ace, acl_size - at, revision)) return false;
        at += read16(ace + 2);
    }
    return true;
}

std::optional<AclView> AclView::read(const BYTE* data, std::size_t available) {
    std::size_t at = kAclHeader;
    if (!header_fits(data, available) || !entries_fit(data, at, read16(data + 4))) return std::nullopt;
    return AclView(data);
}

Acl AclView::to_acl() const {
    Acl acl;
    acl.revision = revision();
    acl.aces.reserve(count());
    std::size_t used = kAclHeader;
    for (AceView ace : *this) {
        acl.aces.push_back(ace.to_ace());
        used += ace.size();
    }
    acl.free_bytes = size() - used;
    return acl;
}

void AclView::write_normalized(BYTE* destination) const {
    std::memcpy(destination, p_, size());
    destination[1] = 0;
    write16(destination + 6, 0);
    std::size_t used = kAclHeader;
    for (AceView ace : *this) {
        if (ace.info().object) write32(destination + used + 8, ace.object_flags() & kGuidBits);
        used += ace.size();
    }
    std::memset(destination + used, 0, size() - used);
}

// The parts of a descriptor as a read finds them, before they become a DescriptorView (every
// part checked) or a DescriptorForAccessCheck (the DACL's entries left to the walk).
struct detail::DescriptorParts {
    SECURITY_DESCRIPTOR_CONTROL control_ = 0;
    std::optional<SidView> owner_, group_;
    std::optional<AclView> sacl_;
    std::optional<AclView> dacl_;                  // read whole
    std::optional<UncheckedAcl> unchecked_dacl_;  // read for an access check

    bool dacl_present() const { return (control_ & SE_DACL_PRESENT) != 0; }
    bool sacl_present() const { return (control_ & SE_SACL_PRESENT) != 0; }
    bool read_dacl(const BYTE* data, std::size_t available, bool whole) {
        if (whole) return (dacl_ = AclView::read(data, available)).has_value();
        return (unchecked_dacl_ = UncheckedAcl::read(data, available)).has_value();
    }
};

namespace {

// With `whole_dacl` false, only the DACL's header and size are checked.
std::optional<detail::DescriptorParts> read_parts(const void* data, std::size_t available, bool whole_dacl) {
    if (!data || available < 4) return std::nullopt;
    const auto* p = static_cast<const BYTE*>(data);
    if (p[0] != SECURITY_DESCRIPTOR_REVISION) return std::nullopt;
    const auto control = static_cast<SECURITY_DESCRIPTOR_CONTROL>(read16(p + 2));
    detail::DescriptorParts view;

    if (!(control & SE_SELF_RELATIVE)) {
        if (available < sizeof(SECURITY_DESCRIPTOR)) return std::nullopt;
        SECURITY_DESCRIPTOR header;
        std::memcpy(&header, p, sizeof header);
        view.control_ = control;
        const auto* owner = static_cast<const BYTE*>(header.Owner);
        const auto* group = static_cast<const BYTE*>(header.Group);
        // Pointed-to parts carry no size of their own beyond what their headers declare.
        if (owner && !(view.owner_ = SidView::read(owner, SECURITY_MAX_SID_SIZE))) return std::nullopt;
        if (group && !(view.group_ = SidView::read(group, SECURITY_MAX_SID_SIZE))) return std::nullopt;
        const auto* sacl = reinterpret_cast<const BYTE*>(header.Sacl);
        const auto* dacl = reinterpret_cast<const BYTE*>(header.Dacl);
        if (view.sacl_present() && sacl && !(view.sacl_ = AclView::read(sacl, 0xFFFF))) return std::nullopt;
        if (view.dacl_present() && dacl && !view.read_dacl(dacl, 0xFFFF, whole_dacl)) return std::nullopt;
        return view;
    }

    if (available < kRelativeHeader) return std::nullopt;
    view.control_ = static_cast<SECURITY_DESCRIPTOR_CONTROL>(control & ~SE_SELF_RELATIVE);
    enum Which { Owner, Group, Sacl, Dacl };
    struct Part {
        uint32_t offset;
        Which which;
    };
    Part parts[4];
    std::size_t count = 0;
    auto add = [&](uint32_t offset, Which which) {
        if (offset != 0) parts[count++] = {offset, which};
    };
    add(read32(p + 4), Owner);
    add(read32(p + 8), Group);
    // An ACL offset only counts when its present bit is set; a present ACL at offset 0 is null.
    if (view.sacl_present()) add(read32(p + 12), Sacl);
    if (view.dacl_present()) add(read32(p + 16), Dacl);
    // In the order they lie; an insertion sort of at most four.
    for (std::size_t i = 1; i < count; ++i)
        for (std::size_t j = i; j > 0 && parts[j].offset < parts[j - 1].offset; --j)
            std::swap(parts[j], parts[j - 1]);

    const bool bounded = available != SIZE_MAX;
    std::size_t reach = kRelativeHeader;  // the end of the header and the parts read so far
    for (const Part& part : std::span(parts, count)) {
        if (part.offset < kRelativeHeader || part.offset >= available) return std::nullopt;
        if (!bounded && part.offset > align4(reach)) return std::nullopt;
        const BYTE* at = p + part.offset;
        const bool is_sid = part.which == Owner || part.which == Group;
        const std::size_t room = bounded ? available - part.offset : is_sid ? SECURITY_MAX_SID_SIZE : 0xFFFF;
        std::size_t size = 0;
        if (is_sid) {
            auto sid = SidView::read(at, room);
            if (!sid) return std::nullopt;
            (part.which == Owner ? view.owner_ : view.group_) = sid;
            size = sid->size();
        } else if (part.which == Sacl) {
            if (!(view.sacl_ = AclView::read(at, room))) return std::nullopt;
            size = view.sacl_->size();
        } else {
            if (!view.read_dacl(at, room, whole_dacl)) return std::nullopt;
            size = read16(at + 2);
        }
        reach = std::max(reach, part.offset + size);
    }
    return view;
}

}  // namespace

DescriptorView::DescriptorView(const detail::DescriptorParts& parts)
    : control_(parts.control_), owner_(parts.owner_), group_(parts.group_), dacl_(parts.dacl_), sacl_(parts.sacl_) {}

std::optional<DescriptorView> DescriptorView::read(const void* data, std::size_t available) {
    auto parts = read_parts(data, available, true);
    if (!parts) return std::nullopt;
    return DescriptorView(*parts);
}

DescriptorForAccessCheck::DescriptorForAccessCheck(const detail::DescriptorParts& parts)
    : control_(parts.control_), owner_(parts.owner_), group_(parts.group_), sacl_(parts.sacl_),
      dacl_(parts.unchecked_dacl_) {}

DescriptorForAccessCheck::DescriptorForAccessCheck(const DescriptorView& checked)
    : control_(checked.control()), owner_(checked.owner()), group_(checked.group()), sacl_(checked.sacl()) {
    if (checked.dacl()) dacl_ = UncheckedAcl(*checked.dacl());
}

std::optional<DescriptorForAccessCheck> DescriptorForAccessCheck::read(const void* data, std::size_t available) {
    auto parts = read_parts(data, available, false);
    if (!parts) return std::nullopt;
    return DescriptorForAccessCheck(*parts);
}

std::optional<UncheckedAcl> UncheckedAcl::read(const BYTE* data, std::size_t available) {
    if (!AclView::header_fits(data, available)) return std::nullopt;
    return UncheckedAcl(data);
}

bool UncheckedAcl::entries_valid() const {
    std::size_t at = kAclHeader;
    return AclView::entries_fit(p_, at, read16(p_ + 4));
}

std::size_t DescriptorView::self_relative_size() const {
    std::size_t total = kRelativeHeader;
    if (sacl_) total += sacl_->size();
    if (dacl_) total += dacl_->size();
    if (owner_) total += owner_->size();
    if (group_) total += group_->size();
    return total;
}

void DescriptorView::write_self_relative(BYTE* destination) const {
    SECURITY_DESCRIPTOR_RELATIVE header{};
    header.Revision = SECURITY_DESCRIPTOR_REVISION;
    header.Control = static_cast<SECURITY_DESCRIPTOR_CONTROL>(control_ | SE_SELF_RELATIVE);
    std::size_t at = kRelativeHeader;
    if (sacl_) {
        header.Sacl = static_cast<DWORD>(at);
        sacl_->write_normalized(destination + at);
        at += sacl_->size();
    }
    if (dacl_) {
        header.Dacl = static_cast<DWORD>(at);
        dacl_->write_normalized(destination + at);
        at += dacl_->size();
    }
    for (auto [sid, offset] : {std::pair{&owner_, &header.Owner}, std::pair{&group_, &header.Group}}) {
        if (!*sid) continue;
        *offset = static_cast<DWORD>(at);
        std::memcpy(destination + at, (*sid)->data(), (*sid)->size());
        at += (*sid)->size();
    }
    std::memcpy(destination, &header, kRelativeHeader);
}

SecurityDescriptor DescriptorView::to_model() const {
    SecurityDescriptor sd;
    sd.control = control_;
    if (owner_) sd.owner = owner_->to_sid();
    if (group_) sd.group = group_->to_sid();
    if (dacl_) sd.dacl = dacl_->to_acl();
    if (sacl_) sd.sacl = sacl_->to_acl();
    return sd;
}

std::vector<BYTE> viewable_bytes(const SecurityDescriptor& descriptor) {
    std::vector<BYTE> bytes = descriptor.self_relative();
    for (std::size_t field : {12, 16})  // the SACL's and the DACL's offsets
        if (const DWORD offset = read32(bytes.data() + field)) bytes[offset] = MAX_ACL_REVISION;
    return bytes;
}

}  // namespace winsim::security
